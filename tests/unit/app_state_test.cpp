/*
 * Checks the services an App handle offers: state by type, events, background tasks and exit
 * clean-up. Copies of a handle share all of these, which several tests show by acting through one
 * copy and looking through another. The pool tests use Gate to hold tasks at a known point instead
 * of guessing with sleeps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "shell/app/managed_state.h"
#include "shell/app/task_pool.h"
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
    // The block runs in a child process that must die with this text on its error output, so the
    // shell is created inside it.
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
    // Removed before its event is emitted, so "b:2" must not appear.
    shell.app.unlisten(id);
    (void)shell.app.emit("b", "2");
    EXPECT_EQ(got, std::vector<std::string>{"a:1"});
}

TEST(TaskPool, DelayedTaskRunsWithoutHoldingAWorker) {
    testing::RecordingShell shell;
    std::atomic<int> order{0};
    std::atomic<int> delayed_at{0}, immediate_at{0};
    // The eight immediate tasks take numbers 1 to 8 while the delay runs, so the delayed one must
    // get 9. The loop below polls for up to about a second.
    shell.app.spawn_after(std::chrono::milliseconds(100), [&] { delayed_at = ++order; });
    for (int i = 0; i < 8; ++i) shell.app.spawn([&] { immediate_at = ++order; });
    for (int i = 0; i < 200 && delayed_at == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(delayed_at, 9);
    EXPECT_EQ(immediate_at.load() > 0, true);
}

// Tasks that block until the test lets them go, and what else ran meanwhile.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool open = false;
    std::vector<std::string> ran;

    void block() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        // Waiting gives up the mutex, so further tasks can enter and be counted while this one is
        // held.
        changed.wait(lock, [&] { return open; });
        --waiting;
        changed.notify_all();
    }
    void note(const std::string& what) {
        std::lock_guard lock(mutex);
        ran.push_back(what);
        changed.notify_all();
    }
    bool wait_until(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        // The condition is evaluated with the mutex held: it may read the fields directly but must
        // not call note or lock again. False means 30 seconds passed without it coming true.
        return changed.wait_for(lock, std::chrono::seconds(30), done);
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(TaskPool, BlockedTasksLeaveRoomForEveryOtherTask) {
    TaskPool pool;
    // Each task shares ownership, since the gate variable is destroyed before the pool, which was
    // declared first.
    auto gate = std::make_shared<Gate>();
    constexpr int kBlocked = 12;
    for (int i = 0; i < kBlocked; ++i) pool.spawn([gate] { gate->block(); });
    bool all_blocked = gate->wait_until([&] { return gate->waiting == kBlocked; });
    // Placed ahead of the next two tasks, so they also show that an exception in one task does not
    // stop the pool.
    pool.spawn([] { throw std::runtime_error("a task that fails ends alone"); });
    pool.spawn([gate] { gate->note("spawned"); });
    pool.spawn_after(std::chrono::milliseconds(1), [gate] { gate->note("timer"); });
    bool others_ran = gate->wait_until([&] { return gate->ran.size() == 2; });
    std::vector<std::string> ran;
    bool still_blocked = false;
    {
        std::lock_guard lock(gate->mutex);
        ran = gate->ran;
        // Read before the release, this proves that both notes were made while all twelve tasks
        // were still held.
        still_blocked = gate->waiting == kBlocked;
    }
    gate->release();
    EXPECT_TRUE(all_blocked);
    EXPECT_TRUE(others_ran);
    EXPECT_TRUE(still_blocked);
    // The two tasks may finish in either order.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"spawned", "timer"}));
    EXPECT_TRUE(gate->wait_until([&] { return gate->waiting == 0; }));
}

TEST(ExitCleanup, RunsOnceNewestFirst) {
    testing::RecordingShell shell;
    std::vector<std::string> ran;
    shell.app.on_exit_cleanup([&] { ran.push_back("first registered"); });
    shell.app.on_exit_cleanup([&] { throw std::runtime_error("does not stop the others"); });
    shell.app.on_exit_cleanup([&] { ran.push_back("last registered"); });
    App copy = shell.app;
    // Clean-up is asked for through two handles and then a restart, yet each entry appears once.
    // The throwing callback sits in the middle, so the first registered one must still run after
    // it.
    copy.run_exit_cleanup();
    shell.app.run_exit_cleanup();
    EXPECT_THROW(shell.app.restart(), testing::RecordingBackend::ExitCalled);
    EXPECT_EQ(ran, (std::vector<std::string>{"last registered", "first registered"}));
}

}  // namespace
}  // namespace pelvar
