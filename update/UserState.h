// The per-user state folder of the Tandrel programs ($XDG_STATE_HOME/tandrel, else
// ~/.local/state/tandrel; %LOCALAPPDATA%\tandrel on Windows) and its files, each written atomically:
// a reader (or a program that was stopped half-way) sees the old file or the new one, never a part.
#pragma once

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

// A file name made of text: letters, digits, '.', '-' and '_' kept, everything else '_'.
std::string StateFileName(const std::string& text);

} // namespace tandrel::update
