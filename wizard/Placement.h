// The window's placement values in the per-user store: where they live, how a restored place is
// computed (centred where nothing usable is stored), and what closing writes. Each face opens its
// platform's store (the registry on Windows, an INI file of the same path elsewhere) and hands it here
// as an IPlacementStore.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel::wizard {

// The store: the key below the current user's root, and the subkey named after the window.
inline constexpr const char* kPlacementKey = "Software\\qrn\\VSM_BootLoader\\Forms";
inline constexpr const char* kPlacementOrganisation = "qrn";
inline constexpr const char* kPlacementApplication = "VSM_BootLoader";
inline constexpr const char* kPlacementGroup = "Forms";
inline constexpr const char* kPlacementSubkey = "MainForm";

// Value names; every value is a decimal number stored as text.
inline constexpr const char* kValueLeft = "Left";
inline constexpr const char* kValueTop = "Top";
inline constexpr const char* kValueWidth = "Width";
inline constexpr const char* kValueHeight = "Height";
inline constexpr const char* kValueMaximized = "Maximized";
inline constexpr const char* kValueUsage = "Usage";

// The values of the subkey as text; the face's store is already open.
class IPlacementStore {
public:
    virtual ~IPlacementStore() = default;
    // The stored text, or nothing when the value is missing or not text.
    virtual std::optional<std::string> Read(const std::string& name) = 0;
    // Errors are of no consequence (the window closes regardless).
    virtual void Write(const std::string& name, const std::string& value) = 0;
};

// A stored decimal number (optional sign, blanks around it allowed), or fallback when the text is
// missing, empty, not a number or out of the range of int.
int ReadInteger(IPlacementStore& store, const std::string& name, int fallback);
std::optional<int> ParseDecimal(const std::string& text);

struct TPlace {
    int Left = 0;
    int Top = 0;
    bool operator==(const TPlace&) const = default;
};

// The place of a window with a fixed dialog border: its size is never restored; a stored size only
// feeds the centred default of a missing or unreadable position. Halves round toward zero. Reads
// "Maximized" too, which has no effect on such a window.
TPlace RestorePlace(IPlacementStore& store, int screenWidth, int screenHeight, int outerWidth,
                    int outerHeight);

// What closing writes: "Usage" one more (wrapping instead of overflowing), "Left" and "Top" when the
// window is neither minimised nor maximised, "Maximized" "1" or "0". Never "Width" or "Height".
void SavePlace(IPlacementStore& store, TPlace place, bool maximized, bool minimized);

} // namespace tandrel::wizard
