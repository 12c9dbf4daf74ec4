// A regular file opened for reading, and the test for one. The only place where the containers and
// the HEX builder touch the file system, with one implementation per platform (FilePosix.cpp,
// FileWin32.cpp). File names are UTF-8 on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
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

// True when aFileName names an existing regular file (after following links).
bool IsRegularFile(const std::string& aFileName);

} // namespace tandrel::containers
