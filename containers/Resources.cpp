/*
 * Looks up resources in the table generated at build time. FindEmbeddedResource scans it in order
 * and returns the first match, or null, which RequireBytes turns into EResNotFound. Results point
 * into the table and its data; no resource bytes are copied.
 */
#include "containers/Resources.h"
#include "containers/Text.h"

namespace tandrel::containers {

// Defined in the file generated at build time (EmbedResources.cmake).
namespace embedded {
extern const TEmbeddedResource kResources[];
extern const size_t kResourceCount;
} // namespace embedded

namespace {

std::span<const uint8_t> RequireBytes(std::string_view aName) {
    const TEmbeddedResource* found = FindEmbeddedResource(aName);
    if (found == nullptr) {
        throw EResNotFound(aName);
    }
    return {found->Data, found->Size};
}

} // namespace

std::span<const TEmbeddedResource> EmbeddedResources() noexcept {
    return {embedded::kResources, embedded::kResourceCount};
}

const TEmbeddedResource* FindEmbeddedResource(std::string_view aName) noexcept {
    for (const TEmbeddedResource& r : EmbeddedResources()) {
        if (SameText(r.Name, aName)) {
            return &r;
        }
    }
    return nullptr;
}

EResNotFound::EResNotFound(std::string_view aName)
    : std::runtime_error("Resource " + std::string(aName) + " not found"), fResName(aName) {}

// RequireBytes runs before the base is constructed, so an unknown name throws and no stream comes
// into being.
TResourceStream::TResourceStream(std::string_view aResName) : TReadOnlyMemoryStream(RequireBytes(aResName)) {}

} // namespace tandrel::containers
