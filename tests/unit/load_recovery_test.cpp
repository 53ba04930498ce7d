#include <gtest/gtest.h>

#include <vector>

#include "shell/window/load_recovery.h"

namespace pelvar {
namespace {

TEST(LoadRecovery, RetriesWaitLongerEachTimeUpToHalfAMinute) {
    const struct {
        int attempt;
        int delay_ms;
    } rows[] = {{-1, 1'000}, {0, 1'000}, {1, 2'000}, {2, 4'000}, {4, 16'000}, {5, 30'000}, {40, 30'000}};
    for (const auto& row : rows) EXPECT_EQ(retry_delay_ms(row.attempt), row.delay_ms) << row.attempt;
}

TEST(LoadRecovery, OneReloadThenTheOfflinePageWhenTheProcessIsLostAgainSoon) {
    const struct {
        std::optional<std::uint64_t> last_reload;
        std::uint64_t now;
        AfterProcessLoss expected;
    } rows[] = {
        {std::nullopt, 5, AfterProcessLoss::reload},
        {1'000, 1'000 + kProcessLossWindowMs - 1, AfterProcessLoss::offline_page},
        {1'000, 1'000 + kProcessLossWindowMs, AfterProcessLoss::reload},
        {0, 0, AfterProcessLoss::offline_page},
    };
    for (const auto& row : rows) EXPECT_EQ(after_process_loss(row.last_reload, row.now), row.expected) << row.now;
}

// One story per table: each step is an event and what the rule answers to it (the wait
// before the next retry in ms, -1 for none; or 1/0 for yes/no).
enum class Step { page_shown, page_shown_waiting, attempt_ended, network_up, network_down, other_origin, web_app };

int answer(OfflineRetries& retries, Step step) {
    auto wait = [](std::optional<int> ms) { return ms ? *ms : -1; };
    switch (step) {
        case Step::page_shown: return wait(offline_page_shown(retries, true));
        case Step::page_shown_waiting: return wait(offline_page_shown(retries, false));
        case Step::attempt_ended: return wait(retry_ended(retries));
        case Step::network_up: return retry_on_network_change(retries, true) ? 1 : 0;
        case Step::network_down: return retry_on_network_change(retries, false) ? 1 : 0;
        case Step::other_origin: return open_other_origin(retries) ? 1 : 0;
        case Step::web_app: web_app_shown(retries); return 0;
    }
    return -2;
}

TEST(LoadRecovery, OfflineRetriesGoOnWhateverAnAttemptEndedWithUntilTheWebAppLoads) {
    const std::vector<std::vector<std::pair<Step, int>>> stories = {
        // Offline at start; the server comes back redirecting to a maintenance page of
        // another origin for two retries, then serves the app.
        {{Step::page_shown, 1'000},
         {Step::other_origin, 1}, {Step::attempt_ended, 2'000},
         {Step::other_origin, 0}, {Step::attempt_ended, 4'000},
         {Step::network_up, 1}, {Step::network_down, 0},
         {Step::web_app, 0},
         // The app is back: nothing is due, and its own links to other origins open.
         {Step::attempt_ended, -1}, {Step::network_up, 0}, {Step::other_origin, 1}, {Step::other_origin, 1},
         // A later spell starts afresh.
         {Step::page_shown, 1'000}, {Step::other_origin, 1}},
        // Failed retries show the page again; the schedule goes on where it was and a
        // cancelled attempt does not stop it.
        {{Step::page_shown, 1'000}, {Step::page_shown, 2'000}, {Step::attempt_ended, 4'000},
         {Step::page_shown, 8'000}, {Step::page_shown, 16'000}, {Step::page_shown, 30'000},
         {Step::attempt_ended, 30'000}},
        // After the page's process was lost twice the page waits for the user; the user's
        // attempt that fails starts retries by themselves again.
        {{Step::page_shown_waiting, -1}, {Step::attempt_ended, -1}, {Step::network_up, 0},
         {Step::other_origin, 1}, {Step::other_origin, 0},
         {Step::page_shown, 1'000}, {Step::network_up, 1}, {Step::attempt_ended, 2'000}},
        // Outside the offline page nothing is retried and the browser gets every address.
        {{Step::attempt_ended, -1}, {Step::network_up, 0}, {Step::other_origin, 1}, {Step::other_origin, 1}},
    };
    for (std::size_t story = 0; story < stories.size(); ++story) {
        OfflineRetries retries;
        for (std::size_t i = 0; i < stories[story].size(); ++i) {
            const auto& [step, expected] = stories[story][i];
            EXPECT_EQ(answer(retries, step), expected) << "story " << story << ", step " << i;
        }
    }
}

}  // namespace
}  // namespace pelvar
