// The programs' one way to the file system: a regular file opened for reading, the test for one, and
// the opening of any file by name, with one implementation per platform (FilePosix.cpp,
// FileWin32.cpp). File names are UTF-8 on every platform; on Windows they go to the system as UTF-16
// (the narrow C functions there take names in the ANSI code page, which turns "Prüfung.bin" into
// another name and cannot name a folder "Jürgen" at all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tandrel::containers {

class TReadOnlyFile {
public:
    TReadOnlyFile() = default;
    ~TReadOnlyFile();
    TReadOnlyFile(const TReadOnlyFile&) = delete;
    TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;

    // Opens a regular file; false if it cannot be opened or is anything else (a directory, a pipe,
    // a device), since reading those could block or never end.
    bool Open(const std::string& aFileName);
    void Close();
    bool IsOpen() const;
    // The file's size in bytes when it was opened.
    uint64_t Size() const { return fSize; }
    // Reads up to aCount bytes: the number read, 0 at the end of the file, -1 on a read error.
    int64_t Read(void* aBuffer, size_t aCount);

private:
    intptr_t fHandle = -1; // a descriptor or a HANDLE, -1 when closed
    uint64_t fSize = 0;
};

// A file that records are appended to, such as a log that several programs may write at once: every
// Append is one write at the file's end as it is at that moment (O_APPEND; on Windows the append-only
// access right), so records of concurrent writers never interleave or overwrite each other. Only a
// regular file (or a device, such as /dev/null) is written; a FIFO without a reader is refused, not
// waited for. Safe to call Append from several threads at once.
class TAppendFile {
public:
    TAppendFile() = default;
    ~TAppendFile();
    TAppendFile(const TAppendFile&) = delete;
    TAppendFile& operator=(const TAppendFile&) = delete;

    // Opens aFileName for appending and creates it when missing (existing content stays); false with
    // errno set when that is not possible.
    bool Open(const std::string& aFileName);
    void Close();
    bool IsOpen() const;
    // Appends the bytes in one write; false with errno set when not all of them were written.
    bool Append(const void* aData, size_t aCount);

private:
    intptr_t fHandle = -1; // a descriptor or a HANDLE, -1 when closed
};

// True when aFileName names an existing regular file (after following links).
bool IsRegularFile(const std::string& aFileName);

// Opens aFileName as std::fopen does, with the same modes ("rb", "wb", "ab", ...). Null on failure,
// with errno set.
std::FILE* OpenFile(const std::string& aFileName, const char* aMode);

enum class TFileKind {
    Missing,   // nothing of that name, or it cannot be looked at (errno says which)
    Regular,   // a regular file
    Directory, // a folder
    Other,     // a device, a pipe, a socket
};
// What aFileName names, after following links.
TFileKind KindOfFile(const std::string& aFileName);

} // namespace tandrel::containers
