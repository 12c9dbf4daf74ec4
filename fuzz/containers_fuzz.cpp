// Arbitrary bytes read as a component stream into a string and a binary container. A malformed stream
// must raise EReadError and nothing else; a stream that reads must write back to a stream that reads
// into the same content.
#include "containers/Containers.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

template <typename T>
void ReadBack(const uint8_t* data, size_t size) {
    T first;
    tandrel::containers::TMemoryStream in(std::vector<uint8_t>(data, data + size));
    try {
        first.ReadComponent(in);
    } catch (const tandrel::containers::EReadError&) {
        return;
    }
    tandrel::containers::TMemoryStream out;
    first.WriteComponent(out);
    out.SetPosition(0);
    T second;
    second.ReadComponent(out); // must not raise: it is our own output
    tandrel::containers::TMemoryStream again;
    second.WriteComponent(again);
    if (again.Bytes() != out.Bytes()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadBack<tandrel::containers::TStringContainer>(data, size);
    ReadBack<tandrel::containers::TBinaryContainer>(data, size);
    return 0;
}
