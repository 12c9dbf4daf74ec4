#include "station/ConfirmedWrite.h"

#include <algorithm>

namespace tandrel::station {

TConfirmedWrite WriteAndReadBack(const std::function<bool()>& write,
                                 const std::function<std::optional<bool>()>& readBack,
                                 const TReadBackOptions& options) {
    if (!write()) {
        return TConfirmedWrite::NotSent;
    }
    std::optional<bool> last;
    for (int read = 0; read < std::max(options.Reads, 1); ++read) {
        if (read > 0 && options.Pause) {
            options.Pause(options.PauseMs);
        }
        last = readBack();
        if (last.value_or(false)) {
            return TConfirmedWrite::Confirmed;
        }
    }
    return last ? TConfirmedWrite::Differs : TConfirmedWrite::NotRead;
}

} // namespace tandrel::station
