/*
 * Implements the in-memory streams and the all-or-nothing transfers. ReadBuffer and WriteBuffer
 * call the virtual Read or Write once and throw if the count falls short. Both memory streams keep
 * fPosition at or below their size, so the subtraction in Read cannot wrap around.
 */
#include "containers/Streams.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tandrel::containers {

void TStream::ReadBuffer(void* Buffer, size_t Count) {
    if (Count == 0) {
        return;
    }
    size_t got = Read(Buffer, Count);
    if (got != Count) {
        throw EReadError("Stream read error: " + std::to_string(Count) + " bytes wanted, " +
                         std::to_string(got) + " available");
    }
}

void TStream::WriteBuffer(const void* Buffer, size_t Count) {
    if (Count == 0) {
        return;
    }
    if (Write(Buffer, Count) != Count) {
        throw EWriteError("Stream write error: " + std::to_string(Count) + " bytes not stored");
    }
}

size_t TMemoryStream::Read(void* Buffer, size_t Count) {
    // With 10 bytes, position 8 and Count 5, this gives 2.
    size_t n = std::min(Count, fBytes.size() - fPosition);
    if (n > 0) {
        std::memcpy(Buffer, fBytes.data() + fPosition, n);
        fPosition += n;
    }
    return n;
}

size_t TMemoryStream::Write(const void* Buffer, size_t Count) {
    if (Count == 0) {
        return 0;
    }
    try {
        // Overwrites existing bytes and grows only for the excess: size 10, position 8 and Count 5
        // resize to 13.
        if (fPosition + Count > fBytes.size()) {
            fBytes.resize(fPosition + Count);
        }
    } catch (const std::bad_alloc&) {
        // A failed resize leaves bytes and position unchanged; the 0 makes WriteBuffer raise
        // EWriteError.
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
    std::memcpy(fBytes.data() + fPosition, Buffer, Count);
    fPosition += Count;
    return Count;
}

void TMemoryStream::SetPosition(uint64_t aPosition) {
    // Clamps in 64 bits before narrowing, so a huge position is not truncated where size_t is 32
    // bits.
    fPosition = static_cast<size_t>(std::min<uint64_t>(aPosition, fBytes.size()));
}

void TMemoryStream::Clear() {
    fBytes.clear();
    fPosition = 0;
}

size_t TReadOnlyMemoryStream::Read(void* Buffer, size_t Count) {
    size_t n = std::min(Count, fBytes.size() - fPosition);
    if (n > 0) {
        std::memcpy(Buffer, fBytes.data() + fPosition, n);
        fPosition += n;
    }
    return n;
}

void TReadOnlyMemoryStream::SetPosition(uint64_t aPosition) {
    fPosition = static_cast<size_t>(std::min<uint64_t>(aPosition, fBytes.size()));
}

} // namespace tandrel::containers
