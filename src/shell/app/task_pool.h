#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace pelvar {

// Background tasks, any number at once: a task that finds every worker busy gets a new
// worker, so a task blocked on the network never holds up another. Idle workers take the
// next tasks and end after kIdleRetire without work. A timer thread hands delayed tasks to
// the workers when they are due, holding no worker while it waits.
//
// Lives for the whole process: its threads are never joined, so a task blocked on the
// network cannot hold up the exit. An exception that escapes a task ends that task only.
class TaskPool {
public:
    static constexpr std::chrono::seconds kIdleRetire{30};

    TaskPool();
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> task);
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pelvar
