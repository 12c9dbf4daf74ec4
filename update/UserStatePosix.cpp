/*
 * Replaces a file on POSIX systems so that the old content stays under its name until the new
 * content is complete. WriteFileAtomically first has MakeFolders provide the parent folder, then
 * writes and flushes a temporary file, renames it and flushes the folder. The helpers leave the
 * error number to the caller, and Reason turns it into the German half of the message, after the
 * path.
 */
#include "update/UserState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "containers/SystemError.h"

namespace tandrel::update {

namespace {

std::string Reason(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return "keine Berechtigung";
    case ENOSPC:
    case EDQUOT:
        return "kein Platz mehr auf dem Datenträger";
    case EROFS:
        return "der Datenträger ist schreibgeschützt";
    case ENOENT:
    case ENOTDIR:
        return "der Ordner fehlt";
    default:
        return containers::ErrnoText(error);
    }
}

// Creates path and its missing parents, each new one private to the user.
bool MakeFolders(const std::filesystem::path& path, int& error) {
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        // EEXIST also comes back for a plain file of that name, so the check after the loop
        // decides whether the last part really is a folder.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = errno;
            return false;
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = ENOTDIR;
        return false;
    }
    return true;
}

bool WriteAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // A write may take only part: of 10000 bytes with 4096 taken, the next round asks for the
        // remaining 5904.
        done += size_t(n);
    }
    return true;
}

} // namespace

bool WriteFileAtomically(const std::filesystem::path& path, const std::string& content, std::string& Error) {
    int e = 0;
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty() && !MakeFolders(folder, e)) {
        if (const std::optional<std::filesystem::path> file = FileInPlaceOfFolder(folder)) {
            Error = file->string() + ": " + kFileInPlaceOfFolderText;
        } else {
            Error = folder.string() + ": " + Reason(e);
        }
        return false;
    }
    // Being in the same folder keeps the rename within one file system, which it needs to work.
    const std::filesystem::path temporary = path.string() + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        Error = temporary.string() + ": " + Reason(errno);
        return false;
    }
    // The data must be on the disk before the rename, or a power cut could leave the new name on
    // incomplete content.
    const bool written = WriteAll(fd, content) && ::fsync(fd) == 0;
    // Saved at once, because close and unlink may overwrite errno.
    e = errno;
    if (::close(fd) != 0 && written) {
        e = errno;
    }
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        e = written ? errno : e;
        ::unlink(temporary.c_str());
        Error = path.string() + ": " + Reason(e);
        return false;
    }
    // The rename itself lasts only once the folder's entry is on the disk.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is no failure, since the new file is already in place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace tandrel::update
