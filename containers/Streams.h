// Byte streams for the containers: the abstract TStream, a growable memory stream, and a read-only
// view over bytes that someone else keeps alive (the embedded resources).
//
// Read and Write move as many bytes as they can and return that count; ReadBuffer and WriteBuffer
// insist on the whole count and raise EReadError / EWriteError otherwise. Positions never run past
// the end of the data, so a short or hostile stream cannot make a reader step outside its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandrel::containers {

// A stream or file could not deliver the bytes a reader needed (short data, malformed content).
class EReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stream refused bytes (read-only stream, out of memory).
class EWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TStream {
public:
    virtual ~TStream() = default;

    // Copies up to Count bytes from the current position; returns how many were copied.
    virtual size_t Read(void* Buffer, size_t Count) = 0;
    // Stores up to Count bytes at the current position; returns how many were stored.
    virtual size_t Write(const void* Buffer, size_t Count) = 0;
    virtual uint64_t Size() const = 0;
    virtual uint64_t Position() const = 0;
    // Moves the position; a value past the end is clamped to Size().
    virtual void SetPosition(uint64_t aPosition) = 0;

    uint64_t Remaining() const { return Size() - Position(); }
    // Exactly Count bytes or EReadError (the position then stands where the short read left it).
    void ReadBuffer(void* Buffer, size_t Count);
    // Exactly Count bytes or EWriteError.
    void WriteBuffer(const void* Buffer, size_t Count);
};

// Bytes in memory, growing on write.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> aBytes) : fBytes(std::move(aBytes)) {}

    size_t Read(void* Buffer, size_t Count) override;
    size_t Write(const void* Buffer, size_t Count) override;
    uint64_t Size() const override { return fBytes.size(); }
    uint64_t Position() const override { return fPosition; }
    void SetPosition(uint64_t aPosition) override;

    const std::vector<uint8_t>& Bytes() const { return fBytes; }
    void Clear();

private:
    std::vector<uint8_t> fBytes;
    size_t fPosition = 0;
};

// Reads bytes owned by someone else; every write is refused (returns 0, WriteBuffer raises).
class TReadOnlyMemoryStream : public TStream {
public:
    explicit TReadOnlyMemoryStream(std::span<const uint8_t> aBytes) : fBytes(aBytes) {}

    size_t Read(void* Buffer, size_t Count) override;
    size_t Write(const void*, size_t) override { return 0; }
    uint64_t Size() const override { return fBytes.size(); }
    uint64_t Position() const override { return fPosition; }
    void SetPosition(uint64_t aPosition) override;

    std::span<const uint8_t> Bytes() const { return fBytes; }

private:
    std::span<const uint8_t> fBytes;
    size_t fPosition = 0;
};

} // namespace tandrel::containers
