// The product data compiled into the program: named raw-data resources ("FIRMWARE", "RESOURCES").
//
// The bytes are generated into the library at build time from the files named by the CMake cache
// options TANDREL_FIRMWARE_HEX and TANDREL_RESOURCE_IMAGE. Names match without regard to ASCII case,
// so "Firmware" finds "FIRMWARE".
#pragma once

#include "containers/Streams.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tandrel::containers {

struct TEmbeddedResource {
    const char* Name; // upper case, as stored
    const uint8_t* Data;
    size_t Size;
};

// Every resource compiled into the program, in a fixed order.
std::span<const TEmbeddedResource> EmbeddedResources() noexcept;

// The resource of that name (any case), or nullptr.
const TEmbeddedResource* FindEmbeddedResource(std::string_view aName) noexcept;

// Raised when a resource of the requested name is not part of the program.
class EResNotFound : public std::runtime_error {
public:
    explicit EResNotFound(std::string_view aName);
    const std::string& ResName() const { return fResName; }

private:
    std::string fResName;
};

// A read-only stream over one embedded resource. Raises EResNotFound when there is none of that name.
class TResourceStream : public TReadOnlyMemoryStream {
public:
    explicit TResourceStream(std::string_view aResName);
};

} // namespace tandrel::containers
