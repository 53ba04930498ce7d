#include <gtest/gtest.h>

#include "shell/load_recovery.h"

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

}  // namespace
}  // namespace pelvar
