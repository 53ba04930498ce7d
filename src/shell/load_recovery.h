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

}  // namespace pelvar
