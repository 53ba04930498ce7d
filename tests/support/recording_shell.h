/*
 * Keeps the platform side of an app in memory so that a test can drive it and read it back. Work
 * the app posts waits in the backend's queue until the test pumps it, and then runs on the pumping
 * thread. Windows are found by label while open and stay in a second list after closing. Windows
 * and facilities append what they are asked to plain vectors, each object under its own mutex.
 * RecordingShell owns one backend and one of each facility and builds the App over them.
 */
#pragma once

// A display-free stand-in for the platform: it records what the program asks of windows,
// menus and facilities, and lets a test play the user (answer a save dialog, and so on).

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app/app.h"
#include "shell/app/backend.h"
#include "shell/app/facilities.h"

namespace pelvar::testing {

struct RecordingWindow : WebWindow {
    explicit RecordingWindow(WindowConfig config) : config(std::move(config)) {}

    std::string label() const override { return config.label; }
    Status load_url(const std::string& url) override { return record("load_url", url); }
    Status eval(const std::string& script) override { return record("eval", script); }
    // Locks for itself instead of calling record(), because the mutex is not recursive and `zoom`
    // and `calls` should change together. The logged text has six decimals, so 1.25 is kept as
    // "1.250000"; compare `zoom` for the exact factor.
    Status set_zoom(double factor) override {
        std::lock_guard lock(mutex);
        zoom = factor;
        calls.push_back({"set_zoom", std::to_string(factor)});
        return ok();
    }
    Status unminimize() override { return record("unminimize", ""); }
    Status focus() override { return record("focus", ""); }
    // Answers with the flag the test sets; focus() logs the request and leaves this flag as it
    // was.
    Result<bool> has_focus() override { return focused; }
    Status request_attention() override { return record("request_attention", ""); }
    int web_view_count() const override { return web_views; }

    Status record(const std::string& what, const std::string& arg) {
        std::lock_guard lock(mutex);
        calls.push_back({what, arg});
        return ok();
    }
    // Returns copies in call order, repeats included, and an empty vector if there was no such
    // call. After load_url a, eval b, load_url c, asking for "load_url" gives {a, c}.
    std::vector<std::string> args_of(const std::string& what) const {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& [name, arg] : calls)
            if (name == what) out.push_back(arg);
        return out;
    }

    WindowConfig config;
    bool focused = false;
    int web_views = 1;
    // Empty until the first set_zoom, which tells "never set" apart from a factor of 1.0.
    std::optional<double> zoom;
    // Mutable so that the const args_of() can lock it.
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls;
};

struct RecordingOpener : Opener {
    Status open_url(const std::string& url) override {
        std::lock_guard lock(mutex);
        opened.push_back(url);
        return ok();
    }
    Status reveal(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex);
        revealed.push_back(path);
        return ok();
    }
    std::mutex mutex;
    std::vector<std::string> opened;
    std::vector<std::filesystem::path> revealed;
};

struct RecordingNotifier : Notifier {
    Status show(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex);
        shown.emplace_back(title, body);
        return ok();
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;
};

// The test decides how the user answers each save dialog.
struct RecordingDialogs : Dialogs {
    void save_file(const std::string& suggested_name,
                   std::function<void(SaveAnswer)> answer) override {
        std::function<void(std::function<void(SaveAnswer)>)> user;
        {
            std::lock_guard lock(mutex);
            save_requests.push_back(suggested_name);
            // The handler is copied under the lock and called after it is released, so it may lock
            // this mutex or ask for another save without deadlocking.
            user = save_user;
        }
        // With no handler set, `answer` is destroyed without being called, the same as a handler
        // that drops it.
        if (user) user(std::move(answer));
    }
    void show_error(const std::string& title, const std::string& message) override {
        std::lock_guard lock(mutex);
        errors.emplace_back(title, message);
    }
    std::mutex mutex;
    // Receives the answer callback; may call it, or drop it to lose the answer.
    std::function<void(std::function<void(SaveAnswer)>)> save_user;
    std::vector<std::string> save_requests;
    std::vector<std::pair<std::string, std::string>> errors;
};

// Event loop on the test's own thread: posted jobs run when the test pumps them.
class RecordingBackend : public Backend {
public:
    void set_sinks(BackendSinks sinks) override { this->sinks = std::move(sinks); }
    // Returns as soon as `started` does; there is no loop here, so jobs posted meanwhile stay
    // queued until pump().
    int run(std::function<void()> started) override {
        started();
        return 0;
    }
    void post(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        // Notified after the lock is released, so a woken pump() does not at once block on the
        // mutex.
        wake.notify_all();
    }
    bool on_event_loop_thread() const override {
        return std::this_thread::get_id() == loop_thread;
    }
    std::shared_ptr<WebWindow> find_window(const std::string& label) override {
        std::lock_guard lock(mutex);
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second;
    }
    // Both refusals come before anything is stored, so a failed call leaves no trace in `windows`
    // or `created`.
    Result<std::shared_ptr<WebWindow>> create_window(const WindowConfig& config) override {
        std::lock_guard lock(mutex);
        if (fail_window_creation) return fail("window creation failed");
        if (windows.count(config.label)) return fail("a window with label `" + config.label + "` already exists");
        auto window = std::make_shared<RecordingWindow>(config);
        windows[config.label] = window;
        // This second reference outlives close_window(), so a closed window's calls can still be
        // read. Reusing a label after closing adds another entry here.
        created.push_back(window);
        return std::shared_ptr<WebWindow>(window);
    }
    Status set_menu_bar(const MenuBarModel& model) override {
        std::lock_guard lock(mutex);
        // Keeps only the latest model, whereas enabled_changes below keeps the whole history.
        menu_bar = model;
        return ok();
    }
    Status set_menu_item_enabled(const std::string& id, bool enabled) override {
        std::lock_guard lock(mutex);
        enabled_changes.emplace_back(id, enabled);
        return ok();
    }
    // The interface forbids returning, so the call leaves by an exception that carries the code to
    // the test.
    [[noreturn]] void exit(int code) override { throw ExitCalled{code}; }
    std::vector<std::string> launch_arguments() const override { return launch_args; }
    [[noreturn]] void restart(const std::vector<std::string>& args) override {
        // Stored before the throw, so the test can read the arguments once it has caught
        // ExitCalled. A restart carries code -1.
        restart_args = args;
        throw ExitCalled{-1};
    }

    // Not derived from std::exception, so a handler for that type does not swallow it on the way
    // to the test.
    struct ExitCalled {
        int code;
    };

    // Runs posted jobs until none is left; waits up to `timeout` for the first one.
    void pump(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                // The predicate is tested even when the deadline has passed, so the default
                // timeout of zero still runs whatever is already queued.
                wake.wait_until(lock, deadline, [&] { return !jobs.empty(); });
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Runs without the lock, because a job may post more jobs or look up windows, and both
            // take the mutex. Jobs it posts are run by this same pump().
            job();
            // From the second round on there is no waiting: an empty queue ends the pump at once,
            // even if much of `timeout` is left.
            deadline = std::chrono::steady_clock::now();
        }
    }
    // Pumps until `done` holds or the time is up; returns `done()`.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // `done` is tested before the clock, so a condition that already holds gives true even
        // with a zero timeout.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Short waits make `done` be tested again about every 20 ms, which also catches a
            // change made by another thread that posts no job. The time limit is checked between
            // pumps and does not interrupt a running job.
            pump(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::shared_ptr<RecordingWindow> recording_window(const std::string& label) {
        // The static cast holds because `windows` stores only RecordingWindow objects; an unknown
        // label stays null.
        return std::static_pointer_cast<RecordingWindow>(find_window(label));
    }
    // Only forgets the label: no sink is called, and holders of the pointer keep a usable window.
    void close_window(const std::string& label) {
        std::lock_guard lock(mutex);
        windows.erase(label);
    }

    // Taken at construction, so create the backend on the thread that will pump it, or
    // on_event_loop_thread() answers false there.
    std::thread::id loop_thread = std::this_thread::get_id();
    BackendSinks sinks;
    // Not recursive: a method holding it must not call another that locks, such as find_window()
    // or post().
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::map<std::string, std::shared_ptr<RecordingWindow>> windows;
    std::vector<std::shared_ptr<RecordingWindow>> created;
    bool fail_window_creation = false;
    std::optional<MenuBarModel> menu_bar;
    std::vector<std::pair<std::string, bool>> enabled_changes;
    // What launch_arguments() answers (program path first), and what the last restart was given.
    std::vector<std::string> launch_args;
    std::vector<std::string> restart_args;
};

// An app on the recording backend with recording facilities, for unit tests.
struct RecordingShell {
    RecordingShell();
    explicit RecordingShell(const Settings& settings);

    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
    // Must stay the last member. Members are built in declaration order, so the backend exists
    // when App receives it, and App is destroyed before the shell lets go of the others.
    App app;
};

}  // namespace pelvar::testing
