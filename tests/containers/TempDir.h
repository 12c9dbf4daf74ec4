// A private temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace tandrel::testing {

class TTempDir {
public:
    TTempDir() {
        // A fresh name (create_directory says whether it was new), readable by this user only.
        std::random_device random;
        std::error_code ec;
        const auto base = std::filesystem::temp_directory_path(ec);
        for (int attempt = 0; attempt < 100 && !ec; ++attempt) {
            const auto candidate = base / ("tandrel-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, ec)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
                fPath = candidate;
                return;
            }
            ec.clear();
        }
    }
    ~TTempDir() {
        std::error_code ec;
        if (!fPath.empty()) {
            std::filesystem::remove_all(fPath, ec);
        }
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return fPath; }

    // Writes the bytes to a file of that name in the folder and returns its full path.
    std::string Write(const std::string& name, std::string_view bytes) const {
        std::filesystem::path p = fPath / name;
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }

private:
    std::filesystem::path fPath;
};

} // namespace tandrel::testing
