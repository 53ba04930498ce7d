#pragma once

// When the window brings the web app back by itself: after a failed load of its own page
// (retries spaced out, so a server that is down is not hammered) and after the page's
// process is lost (one reload; a second loss soon after shows the offline page instead,
// so a page that kills its process cannot loop).

#include <cstdint>
#include <optional>

namespace pelvar {

// The wait before retry number `attempt` (0 for the first): 1 s, doubling up to 30 s.
int retry_delay_ms(int attempt);

// A second loss of the page's process within this time shows the offline page.
inline constexpr std::uint64_t kProcessLossWindowMs = 60'000;

enum class AfterProcessLoss { reload, offline_page };

// `last_reload_ms`: when the previous loss was answered with a reload, if ever (any
// monotonic clock in milliseconds, the same as `now_ms`).
AfterProcessLoss after_process_loss(std::optional<std::uint64_t> last_reload_ms, std::uint64_t now_ms);

// The retries of the web app's address while the program's offline page shows. Only the
// web app loading ends them: an attempt that fails, is cancelled, or is redirected to
// another origin (a maintenance page elsewhere) is followed by the next one, by schedule
// or at once when the network changes. Of the addresses of other origins that retries
// lead to, the browser gets the first only, not one per retry.
struct OfflineRetries {
    bool showing = false;
    // Retries are due without the user (not after a page that lost its process twice).
    bool by_itself = false;
    // Retries scheduled since the page showed.
    int attempt = 0;
    bool browser_opened = false;
};

// The offline page shows, after a failed load (`by_itself`) or after the page's process was
// lost twice (the user retries). The wait before the next retry, if one is due.
std::optional<int> offline_page_shown(OfflineRetries& retries, bool by_itself);

// An attempt ended without the web app, whatever it ended with. The wait before the next
// retry while retries are due by themselves; nothing otherwise (no offline page, or one
// that waits for the user).
std::optional<int> retry_ended(OfflineRetries& retries);

// Whether a change of the network brings the next retry forward.
bool retry_on_network_change(const OfflineRetries& retries, bool available);

// A top-level navigation leads to a web address of another origin (the navigation policy
// would hand it to the browser): whether the browser gets it. Outside the offline page it
// always does.
bool open_other_origin(OfflineRetries& retries);

// A document of the web app committed: the page no longer shows.
void web_app_shown(OfflineRetries& retries);

}  // namespace pelvar
