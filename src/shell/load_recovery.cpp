/*
 * Decides how long to wait before another load and whether a lost process earns a reload; it keeps
 * no state, so the caller supplies the attempt number and times.
 */
#include "shell/load_recovery.h"

namespace pelvar {

int retry_delay_ms(int attempt) {
    constexpr int kFirst = 1'000;
    constexpr int kLongest = 30'000;
    if (attempt < 0) attempt = 0;
    int delay = kFirst;
    // Stopping at the cap keeps a large attempt from overflowing: attempt 4 gives 16000, attempt 5
    // reaches 32000 and is cut to 30000.
    for (int i = 0; i < attempt && delay < kLongest; ++i) delay *= 2;
    return delay < kLongest ? delay : kLongest;
}

AfterProcessLoss after_process_loss(std::optional<std::uint64_t> last_reload_ms, std::uint64_t now_ms) {
    // A loss 59999 ms after the reload shows the offline page, one at 60000 ms reloads again.
    if (last_reload_ms && now_ms >= *last_reload_ms && now_ms - *last_reload_ms < kProcessLossWindowMs)
        return AfterProcessLoss::offline_page;
    return AfterProcessLoss::reload;
}

}  // namespace pelvar
