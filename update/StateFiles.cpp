/*
 * Reads a small state file in chunks up to a size limit, and deletes one.
 */
#include "update/StateFiles.h"

#include <fstream>
#include <system_error>

namespace tandrel::update {

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    while (in) {
        in.read(buffer, sizeof buffer);
        const std::streamsize n = in.gcount();
        if (n <= 0) {
            break;
        }
        // Tested before appending, so content stays within maxBytes: at a limit of 4096, a
        // 4097-byte file fails on its second chunk (4096 + 1).
        if (content.size() + size_t(n) > maxBytes) {
            return std::nullopt;
        }
        content.append(buffer, size_t(n));
    }
    // Reaching the end also sets failbit, so only bad() marks a real read error.
    if (in.bad()) {
        return std::nullopt;
    }
    return content;
}

bool RemoveStateFile(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return !ec && !std::filesystem::exists(path, ec);
}

} // namespace tandrel::update
