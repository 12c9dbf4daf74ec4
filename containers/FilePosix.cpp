/*
 * Wraps POSIX descriptors for reading and appending, and classifies file names with stat. Both
 * classes hold one descriptor in fHandle, with -1 meaning closed. Open first closes an earlier
 * descriptor and stores the new one only after its checks have passed, so a failed Open leaves the
 * object closed. Read and Append repeat a call that a signal interrupted and report other failures
 * through their return value.
 */
#include "containers/File.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::containers {

TReadOnlyFile::~TReadOnlyFile() {
    Close();
}

bool TReadOnlyFile::Open(const std::string& aFileName) {
    Close();
    // Non-blocking: a FIFO put in place of the file must not hang the open.
    const int fd = ::open(aFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // Checks the open descriptor rather than the name, so the file examined is the one read later,
    // even if the name is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fHandle = fd;
    fSize = static_cast<uint64_t>(st.st_size);
    return true;
}

void TReadOnlyFile::Close() {
    if (fHandle >= 0) {
        ::close(static_cast<int>(fHandle));
        fHandle = -1;
    }
    fSize = 0;
}

bool TReadOnlyFile::IsOpen() const {
    return fHandle >= 0;
}

int64_t TReadOnlyFile::Read(void* aBuffer, size_t aCount) {
    if (fHandle < 0) {
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(fHandle), aBuffer, aCount);
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

TAppendFile::~TAppendFile() {
    Close();
}

bool TAppendFile::Open(const std::string& aFileName) {
    Close();
    // c_str() would be cut at an embedded NUL, so "a\0b" would open "a"; such names count as
    // missing.
    if (aFileName.empty() || aFileName.find('\0') != std::string::npos) {
        errno = ENOENT;
        return false;
    }
    // Non-blocking while opening: a FIFO without a reader fails at once (ENXIO) instead of waiting.
    const int fd = ::open(aFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        return false;
    }
    // Clears only O_NONBLOCK, so that a later write to a device can wait instead of failing with
    // EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // close may overwrite errno, so the value from fcntl is kept for the caller.
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    fHandle = fd;
    return true;
}

void TAppendFile::Close() {
    if (fHandle >= 0) {
        ::close(static_cast<int>(fHandle));
        fHandle = -1;
    }
}

bool TAppendFile::IsOpen() const {
    return fHandle >= 0;
}

bool TAppendFile::Append(const void* aData, size_t aCount) {
    if (fHandle < 0) {
        errno = EBADF;
        return false;
    }
    for (;;) {
        const ssize_t n = ::write(static_cast<int>(fHandle), aData, aCount);
        if (n == static_cast<ssize_t>(aCount)) {
            return true;
        }
        if (n >= 0) {
            // Only part of the record went out (the disk filled up, a size limit): a second write
            // could land after another writer's record, so it is not tried.
            errno = ENOSPC;
            return false;
        }
        // EINTR means nothing was written, so repeating the write cannot duplicate the record.
        if (errno != EINTR) {
            return false;
        }
    }
}

std::FILE* OpenFile(const std::string& aFileName, const char* aMode) {
    // An empty name needs no test here: fopen itself fails on it with ENOENT.
    if (aFileName.find('\0') != std::string::npos) {
        errno = ENOENT;
        return nullptr;
    }
    return std::fopen(aFileName.c_str(), aMode);
}

TFileKind KindOfFile(const std::string& aFileName) {
    struct stat st {};
    if (aFileName.empty() || aFileName.find('\0') != std::string::npos) {
        errno = ENOENT;
        return TFileKind::Missing;
    }
    if (::stat(aFileName.c_str(), &st) != 0) {
        return TFileKind::Missing;
    }
    return S_ISREG(st.st_mode)   ? TFileKind::Regular
           : S_ISDIR(st.st_mode) ? TFileKind::Directory
                                 : TFileKind::Other;
}

// Needs no read permission on the file itself, so a true result does not promise that Open will
// succeed.
bool IsRegularFile(const std::string& aFileName) {
    struct stat st {};
    return !aFileName.empty() && ::stat(aFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace tandrel::containers
