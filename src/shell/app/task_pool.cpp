#include "shell/app/task_pool.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace pelvar {

struct TaskPool::State : std::enable_shared_from_this<State> {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    // Workers waiting for a task; each task in the queue beyond these needs a new worker.
    unsigned idle = 0;

    std::condition_variable timer_wake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
    bool timer_running = false;

    void push(std::function<void()> task) {
        bool start_worker = false;
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(task));
            start_worker = queue.size() > idle;
        }
        if (!start_worker) {
            ready.notify_one();
            return;
        }
        try {
            std::thread([state = shared_from_this()] { state->work(); }).detach();
        } catch (...) {
            // The system has no thread to spare: the task stays queued for the next
            // worker that becomes free.
        }
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            bool woken = ready.wait_for(lock, kIdleRetire, [&] { return !queue.empty(); });
            --idle;
            if (!woken) return;
            auto task = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            run(task);
            // The task's captures go before the worker waits again.
            task = nullptr;
            lock.lock();
        }
    }

    static void run(const std::function<void()>& task) noexcept {
        // A task reports its own failures; one that throws still must not end the process.
        try {
            task();
        } catch (...) {
        }
    }

    void add_timer(std::chrono::steady_clock::time_point due, std::function<void()> task) {
        bool start_timer = false;
        {
            std::lock_guard lock(mutex);
            timers.emplace(due, std::move(task));
            start_timer = !timer_running;
            timer_running = true;
        }
        if (!start_timer) {
            timer_wake.notify_one();
            return;
        }
        try {
            std::thread([state = shared_from_this()] { state->run_timers(); }).detach();
        } catch (...) {
            // The timer stays set; the next one tries again to start the timer thread.
            std::lock_guard lock(mutex);
            timer_running = false;
        }
    }

    // Waits for the earliest timer and hands every due task to the workers.
    void run_timers() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (timers.empty()) {
                timer_wake.wait(lock);
                continue;
            }
            auto now = std::chrono::steady_clock::now();
            if (timers.begin()->first > now) {
                timer_wake.wait_until(lock, timers.begin()->first);
                continue;
            }
            std::deque<std::function<void()>> due;
            while (!timers.empty() && timers.begin()->first <= now) {
                due.push_back(std::move(timers.begin()->second));
                timers.erase(timers.begin());
            }
            lock.unlock();
            for (auto& task : due) push(std::move(task));
            lock.lock();
        }
    }
};

TaskPool::TaskPool() : state_(std::make_shared<State>()) {}

// The threads keep their own reference to the state and outlive the pool object.
TaskPool::~TaskPool() = default;

void TaskPool::spawn(std::function<void()> task) { state_->push(std::move(task)); }

void TaskPool::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
    state_->add_timer(std::chrono::steady_clock::now() + delay, std::move(task));
}

}  // namespace pelvar
