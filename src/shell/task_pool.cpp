/*
 * Runs queued tasks on detached worker threads, while one more thread moves delayed tasks into the
 * same queue once they fall due. One mutex guards both the queue and the timers, with a separate
 * condition variable for the workers and for the timer thread. Tasks are taken in queue order but
 * may overlap when there are several workers.
 */
#include "shell/task_pool.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace pelvar {

struct TaskPool::State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    std::condition_variable timer_wake;
    // Sorted by due time, so begin() is the next to fire; several tasks may share one instant.
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;

    void push(std::function<void()> task) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(task));
        }
        ready.notify_one();
    }
};

TaskPool::TaskPool(unsigned workers) : state_(std::make_shared<State>()) {
    for (unsigned i = 0; i < workers; ++i) {
        std::thread([state = state_] {
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock lock(state->mutex);
                    state->ready.wait(lock, [&] { return !state->queue.empty(); });
                    task = std::move(state->queue.front());
                    state->queue.pop_front();
                }
                // Runs outside the lock, so other workers go on and the task may itself call
                // spawn. An exception leaving it would end the process.
                task();
            }
        }).detach();
    }
    std::thread([state = state_] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            if (state->timers.empty()) {
                state->timer_wake.wait(lock);
                continue;
            }
            auto first = state->timers.begin();
            if (state->timer_wake.wait_until(lock, first->first) == std::cv_status::timeout ||
                std::chrono::steady_clock::now() >= first->first) {
                // The wait releases the mutex, so an earlier timer may have been added meanwhile;
                // the first entry is read again.
                auto due = state->timers.begin();
                if (due->first > std::chrono::steady_clock::now()) continue;
                // Queued directly because this thread already holds the mutex that push() would
                // lock.
                state->queue.push_back(std::move(due->second));
                state->timers.erase(due);
                state->ready.notify_one();
            }
        }
    }).detach();
}

// The threads keep their own reference to the state and outlive the pool object.
TaskPool::~TaskPool() = default;

void TaskPool::spawn(std::function<void()> task) { state_->push(std::move(task)); }

void TaskPool::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->timers.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    // The new timer may be due before the one the thread is waiting for, so it must look again.
    state_->timer_wake.notify_one();
}

}  // namespace pelvar
