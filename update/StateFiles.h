// Files of per-user state: where they live and how they are written so that a crash, a power cut or a
// second program never leaves half a file behind.
//
// The folder is $XDG_STATE_HOME/tandrel (an absolute XDG_STATE_HOME only, as the XDG base directory
// rules say), else ~/.local/state/tandrel; on Windows %LOCALAPPDATA%\tandrel. A file is replaced by
// writing a temporary file beside it, flushing it to the disk and renaming it over the old one, so a
// reader sees either the old file or the new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tandrel::update {

// The per-user state folder (not created); empty when the environment names none.
std::filesystem::path StateFolder();

// Replaces path with content durably (temporary file, flush to disk, rename); creates the missing
// folders (private to the user where the platform has modes). False with a German reason in error.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& content, std::string& error);

// The content of a file of at most maxBytes; nullopt when it does not exist, cannot be read or is
// larger (a state file that large is not one this program wrote).
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, size_t maxBytes);

// Removes the file; true when it is gone afterwards (also when it never existed).
bool RemoveStateFile(const std::filesystem::path& path);

} // namespace tandrel::update
