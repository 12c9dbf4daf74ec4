#include "containers/Resources.h"

namespace tandrel::containers {

// Defined in the file generated at build time (EmbedResources.cmake).
namespace embedded {
extern const TEmbeddedResource kResources[];
extern const size_t kResourceCount;
} // namespace embedded

namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
        if (up(a[i]) != up(b[i])) {
            return false;
        }
    }
    return true;
}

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
        if (SameNameIgnoringCase(r.Name, aName)) {
            return &r;
        }
    }
    return nullptr;
}

EResNotFound::EResNotFound(std::string_view aName)
    : std::runtime_error("Resource " + std::string(aName) + " not found"), fResName(aName) {}

TResourceStream::TResourceStream(std::string_view aResName) : TReadOnlyMemoryStream(RequireBytes(aResName)) {}

} // namespace tandrel::containers
