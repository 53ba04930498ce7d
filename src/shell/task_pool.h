#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace pelvar {

// Worker threads for background tasks, and a timer that hands delayed tasks to them
// without holding a worker while it waits. Lives for the whole process: its threads are
// never joined, so a task blocked on the network cannot hold up the exit.
class TaskPool {
public:
    explicit TaskPool(unsigned workers);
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
