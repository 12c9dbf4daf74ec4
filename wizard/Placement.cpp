/*
 * Converts the window's stored text values to integers and back. Both restoring and saving read
 * through ReadInteger, which uses the caller's fallback whenever ParseDecimal yields nothing, so
 * unreadable text never reaches the arithmetic. Restoring needs each size before the position that
 * is centred with it.
 */
#include "wizard/Placement.h"

#include <charconv>
#include <limits>

namespace tandrel::wizard {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::optional<int> ParseDecimal(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    if (begin < end && text[begin] == '+')
        ++begin; // from_chars takes a minus only
    if (begin == end)
        return std::nullopt;
    int value = 0;
    const char* first = text.data() + begin;
    const char* last = text.data() + end;
    const auto [stop, error] = std::from_chars(first, last, value, 10);
    // Parsing stops at the first character that is no digit, so "12px" yields 12 with stop at the
    // p; requiring the end of the text rejects it.
    if (error != std::errc() || stop != last)
        return std::nullopt;
    // "+-5" would otherwise pass as -5.
    if (begin > 0 && text[begin - 1] == '+' && *first == '-')
        return std::nullopt;
    return value;
}

int ReadInteger(IPlacementStore& store, const std::string& name, int fallback) {
    const std::optional<std::string> text = store.Read(name);
    if (!text)
        return fallback;
    return ParseDecimal(*text).value_or(fallback);
}

TPlace RestorePlace(IPlacementStore& store, int screenWidth, int screenHeight, int outerWidth,
                    int outerHeight) {
    // Computed in 64 bits: a stored size far out of range must not overflow the default.
    auto centred = [](int screen, int own) {
        // A screen of 1080 and a height of 300 give 390; a window larger than the screen gets a
        // negative place, 768 and 800 giving -16.
        const long long value = (static_cast<long long>(screen) - own) / 2;
        if (value < std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();
        if (value > std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
        return static_cast<int>(value);
    };
    TPlace place;
    const int height = ReadInteger(store, kValueHeight, outerHeight);
    place.Top = ReadInteger(store, kValueTop, centred(screenHeight, height));
    const int width = ReadInteger(store, kValueWidth, outerWidth);
    place.Left = ReadInteger(store, kValueLeft, centred(screenWidth, width));
    (void)ReadInteger(store, kValueMaximized, 0);
    return place;
}

void SavePlace(IPlacementStore& store, TPlace place, bool maximized, bool minimized) {
    const int usage = ReadInteger(store, kValueUsage, 0);
    // Unsigned addition wraps where signed overflow would be undefined: 2147483647 is followed by
    // -2147483648, which ParseDecimal reads back next time.
    const int next = static_cast<int>(static_cast<uint32_t>(usage) + 1u);
    store.Write(kValueUsage, std::to_string(next));
    // Otherwise the coordinates are not those of the normal window, so the previously stored
    // position stays.
    if (!maximized && !minimized) {
        store.Write(kValueLeft, std::to_string(place.Left));
        store.Write(kValueTop, std::to_string(place.Top));
    }
    store.Write(kValueMaximized, maximized ? "1" : "0");
}

} // namespace tandrel::wizard
