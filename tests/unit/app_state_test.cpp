#include <gtest/gtest.h>

#include "shell/managed_state.h"
#include "support/recording_shell.h"

namespace pelvar {
namespace {

struct Counter {
    int value = 7;
};

TEST(ManagedState, LookedUpByTypeFromAnyHandleCopy) {
    testing::RecordingShell shell;
    shell.app.manage<Counter>();
    App copy = shell.app;
    copy.state<Counter>().value = 9;
    EXPECT_EQ(shell.app.state<Counter>().value, 9);
}

TEST(ManagedStateDeathTest, DoubleRegistrationAndMissingTypeAreFatal) {
    EXPECT_DEATH(
        {
            testing::RecordingShell shell;
            shell.app.manage<Counter>();
            shell.app.manage<Counter>();
        },
        "state already managed");
    EXPECT_DEATH(
        {
            testing::RecordingShell shell;
            (void)shell.app.state<RestartItem>();
        },
        "state not managed");
}

TEST(Events, EmitReachesListenersOfThatEventOnly) {
    testing::RecordingShell shell;
    std::vector<std::string> got;
    shell.app.listen("a", [&](const std::string& p) { got.push_back("a:" + p); });
    int id = shell.app.listen("b", [&](const std::string& p) { got.push_back("b:" + p); });
    (void)shell.app.emit("a", "1");
    shell.app.unlisten(id);
    (void)shell.app.emit("b", "2");
    EXPECT_EQ(got, std::vector<std::string>{"a:1"});
}

TEST(TaskPool, DelayedTaskRunsWithoutHoldingAWorker) {
    testing::RecordingShell shell;
    std::atomic<int> order{0};
    std::atomic<int> delayed_at{0}, immediate_at{0};
    shell.app.spawn_after(std::chrono::milliseconds(100), [&] { delayed_at = ++order; });
    for (int i = 0; i < 8; ++i) shell.app.spawn([&] { immediate_at = ++order; });
    for (int i = 0; i < 200 && delayed_at == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(delayed_at, 9);
    EXPECT_EQ(immediate_at.load() > 0, true);
}

}  // namespace
}  // namespace pelvar
