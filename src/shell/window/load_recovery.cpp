/*
 * Decides what follows a failed load or a lost page process, with functions that hold no timer or
 * clock: the caller passes in the state and the time, and gets back a wait or a decision.
 * offline_page_shown starts a run of retries, retry_ended continues it, and web_app_shown wipes
 * it.
 */
#include "shell/window/load_recovery.h"

namespace pelvar {

int retry_delay_ms(int attempt) {
    constexpr int kFirst = 1'000;
    constexpr int kLongest = 30'000;
    if (attempt < 0) attempt = 0;
    int delay = kFirst;
    // Doubling stops at the cap, so a large attempt cannot overflow the int: attempt 4 gives
    // 16000, attempt 5 reaches 32000 and is returned as 30000.
    for (int i = 0; i < attempt && delay < kLongest; ++i) delay *= 2;
    return delay < kLongest ? delay : kLongest;
}

AfterProcessLoss after_process_loss(std::optional<std::uint64_t> last_reload_ms, std::uint64_t now_ms) {
    // A clock reading before the last reload would wrap the unsigned difference, so it is tested
    // first and leads to a reload.
    if (last_reload_ms && now_ms >= *last_reload_ms && now_ms - *last_reload_ms < kProcessLossWindowMs)
        return AfterProcessLoss::offline_page;
    return AfterProcessLoss::reload;
}

std::optional<int> offline_page_shown(OfflineRetries& retries, bool by_itself) {
    // Showing the page again while it still shows keeps the attempt count, so the waits go on
    // growing.
    if (!retries.showing) retries = OfflineRetries{};
    retries.showing = true;
    retries.by_itself = by_itself;
    if (!by_itself) return std::nullopt;
    return retry_delay_ms(retries.attempt++);
}

std::optional<int> retry_ended(OfflineRetries& retries) {
    if (!retries.showing || !retries.by_itself) return std::nullopt;
    return retry_delay_ms(retries.attempt++);
}

bool retry_on_network_change(const OfflineRetries& retries, bool available) {
    return available && retries.showing && retries.by_itself;
}

bool open_other_origin(OfflineRetries& retries) {
    if (!retries.showing) return true;
    if (retries.browser_opened) return false;
    retries.browser_opened = true;
    return true;
}

void web_app_shown(OfflineRetries& retries) { retries = OfflineRetries{}; }

}  // namespace pelvar
