// The per-user state folder of the Tandrel programs ($XDG_STATE_HOME/tandrel, an absolute
// XDG_STATE_HOME only, else ~/.local/state/tandrel; %LOCALAPPDATA%\tandrel on Windows) and its files,
// each written atomically: a temporary file beside it (named per process, so that two programs never
// share one), flushed to the disk, renamed over the old one; a reader, a program stopped half-way or a
// power cut leave the old file or the new one, never a part.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tandrel::update {

// The folder (not created); empty when neither the variable nor a home folder is known.
std::filesystem::path UserStateDirectory();

// Writes text to name inside the folder (created as needed): a temporary file beside it, flushed to
// disk, then renamed over name. False with Error (German) set.
bool WriteStateFile(const std::string& name, const std::string& text, std::string& Error);
// The file's text, or nullopt when it is not there or cannot be read.
std::optional<std::string> ReadStateFile(const std::string& name);
// Removes the file; true when it is gone (or was never there).
bool RemoveStateFile(const std::string& name);

// The same for any path: replaces path with text durably, creating the missing folders (private to
// the user where the platform has modes). False with Error (German, naming the file and why).
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& text, std::string& Error);
// The content of a file of at most maxBytes; nullopt when it is not there, is no regular file (a FIFO
// or a device is not even opened), cannot be read or is larger (a state file that large is not one of
// ours).
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, size_t maxBytes);
// The first part of folder's path that exists but is not a folder (a file where a folder belongs),
// if any: a write into folder fails for it, and the message names it.
std::optional<std::filesystem::path> FileInPlaceOfFolder(const std::filesystem::path& folder);
inline constexpr const char* kFileInPlaceOfFolderText = "eine Datei steht, wo ein Ordner sein muss";
// Removes the file; true when it is gone afterwards (also when it never was there).
bool RemoveFileAt(const std::filesystem::path& path);

// A file name made of text: letters, digits, '.', '-' and '_' kept, everything else '_'.
std::string StateFileName(const std::string& text);

} // namespace tandrel::update
