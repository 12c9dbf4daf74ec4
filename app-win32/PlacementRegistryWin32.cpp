/*
 * Keeps the wizard's placement values as registry texts. OpenPlacementKey opens or creates two
 * nested keys and hands the inner one to a TRegistryStore, which reads and writes single values
 * through it and closes it when destroyed. Names and values are UTF-8 for the caller and UTF-16 at
 * the registry, with Wide and Narrow converting between them.
 */
#include "app-win32/PlacementRegistry.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app-win32/WinText.h"

namespace tandrel::win32face {

namespace {

class TRegistryStore final : public wizard::IPlacementStore {
public:
    explicit TRegistryStore(HKEY key) : fKey(key) {}
    ~TRegistryStore() override { ::RegCloseKey(fKey); }
    // A copy would close the same key handle a second time.
    TRegistryStore(const TRegistryStore&) = delete;
    TRegistryStore& operator=(const TRegistryStore&) = delete;

    std::optional<std::string> Read(const std::string& name) override {
        const std::wstring value = Wide(name);
        DWORD type = 0;
        DWORD size = 0;
        // This first query asks only for type and byte count; a missing value, another type or
        // more than 4096 bytes counts as not stored.
        if (::RegQueryValueExW(fKey, value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ) || size > 4096)
            return std::nullopt;
        // Room for a terminator the stored text may lack.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
        DWORD got = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
        if (::RegQueryValueExW(fKey, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                               &got) != ERROR_SUCCESS)
            return std::nullopt;
        // got is in bytes: "42" with its terminator gives 6, so the buffer has 6 / 2 + 2 = 5
        // characters and index 3 becomes the terminator.
        buffer[std::min<size_t>(got / sizeof(wchar_t), buffer.size() - 1)] = L'\0';
        return Narrow(std::wstring(buffer.data()));
    }

    // The byte count includes the terminator, so "120" is stored as 8 bytes. A failed write is
    // ignored.
    void Write(const std::string& name, const std::string& value) override {
        const std::wstring text = Wide(value);
        (void)::RegSetValueExW(fKey, Wide(name).c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

private:
    HKEY fKey;
};

} // namespace

std::unique_ptr<wizard::IPlacementStore> OpenPlacementKey() {
    // The key of the forms first, then the window's subkey, each created when missing (both with the
    // right to create below them, which the creation of a missing key needs).
    HKEY forms = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, Wide(wizard::kPlacementKey).c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &forms,
                          nullptr) != ERROR_SUCCESS)
        return nullptr;
    HKEY key = nullptr;
    const LSTATUS opened =
        ::RegCreateKeyExW(forms, Wide(wizard::kPlacementSubkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    ::RegCloseKey(forms);
    // The subkey's handle does not depend on its parent, which is already closed on both paths.
    if (opened != ERROR_SUCCESS)
        return nullptr;
    return std::make_unique<TRegistryStore>(key);
}

} // namespace tandrel::win32face
