#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app/backend.h"
#include "shell/app/facilities.h"
#include "shell/app/menu_model.h"
#include "shell/app/settings.h"
#include "shell/app/web_window.h"
#include "shell/base/result.h"
#include "shell/page/ipc.h"

namespace pelvar {

class App;

// A window-shell facility: initialised in registration order when the app is built.
class Facility {
public:
    virtual ~Facility() = default;
    virtual Status init(App& app) = 0;
};

// Ends the process with a programming-error message (a missing or doubled managed type).
[[noreturn]] void fatal_programming_error(const std::string& what);

// The application handle: cheap to copy, safe to hand to callbacks and tasks.
class App {
public:
    struct Core;

    App(std::shared_ptr<Backend> backend, const Settings& settings);

    // Managed state, one object per type, registered once and looked up from any thread.
    template <class T, class... Args>
    void manage(Args&&... args) {
        manage_erased(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
    }
    template <class T>
    T& state() const {
        return *static_cast<T*>(lookup_erased(typeid(T)));
    }

    const Settings& settings() const;
    const std::string& version() const { return settings().version; }

    // Facilities (opener, notifier, dialogs, deep links) are managed state as well, looked
    // up by their interface type; the facilities provide them when the app is built.
    template <class T>
    void provide(std::type_identity_t<std::shared_ptr<T>> facility) {
        manage_erased(typeid(T), std::move(facility));
    }
    template <class T>
    T& facility() const {
        return state<T>();
    }

    // Windows by label. Creation from a worker thread waits for the event-loop thread.
    std::shared_ptr<WebWindow> window(const std::string& label) const;
    Result<std::shared_ptr<WebWindow>> create_window(const WindowConfig& config) const;

    // Work for the event-loop thread, and background tasks on the pool.
    void post(std::function<void()> job) const;
    bool on_event_loop_thread() const;
    void spawn(std::function<void()> task) const;
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) const;

    // Application-wide events with a JSON payload.
    using Listener = std::function<void(const std::string& payload_json)>;
    int listen(const std::string& event, Listener listener) const;
    void unlisten(int id) const;
    Status emit(const std::string& event, const std::string& payload_json) const;

    // Menus.
    Status set_menu_bar(const MenuBarModel& model) const;
    Status set_menu_item_enabled(const std::string& id, bool enabled) const;
    void on_menu_event(std::function<void(App, const std::string&)> handler) const;

    // The page-command channel: one handler for every request.
    void on_request(std::function<void(App, IpcRequest, Responder)> handler) const;

    // The exit clean-up: what must be undone before another copy of the program takes
    // over (an installer, a restart), such as the single-instance claim. The actions run
    // once, newest first, on the thread that asks; later calls do nothing.
    void on_exit_cleanup(std::function<void()> action) const;
    void run_exit_cleanup() const;

    // The arguments a copy started after an update gets (the program path left out): this
    // launch's own, without the deep links it may carry.
    std::vector<std::string> restart_arguments() const;

    // Both run the exit clean-up first; restart starts the program with restart_arguments().
    [[noreturn]] void exit(int code) const;
    [[noreturn]] void restart() const;

    Backend& backend() const;

private:
    friend class AppBuilder;
    App() = default;
    static App from_core(std::shared_ptr<Core> core);
    void manage_erased(std::type_index type, std::shared_ptr<void> value);
    void* lookup_erased(std::type_index type) const;

    std::shared_ptr<Core> core_;
};

// Assembles the application in a fixed order, then builds and runs it.
class AppBuilder {
public:
    AppBuilder& facility(std::shared_ptr<Facility> facility);
    template <class T, class... Args>
    AppBuilder& manage(Args&&... args) {
        auto value = std::make_shared<T>(std::forward<Args>(args)...);
        managers_.push_back([value](App& app) { app.manage_erased(typeid(T), value); });
        return *this;
    }
    AppBuilder& request_handler(std::function<void(App, IpcRequest, Responder)> handler);
    AppBuilder& setup(std::function<Status(App)> step);

    // Initialises the facilities in registration order; the first error fails the build.
    Result<App> build(std::shared_ptr<Backend> backend, const Settings& settings);
    const std::function<Status(App)>& setup_step() const { return setup_; }

private:
    std::vector<std::shared_ptr<Facility>> facilities_;
    std::vector<std::function<void(App&)>> managers_;
    std::function<void(App, IpcRequest, Responder)> request_handler_;
    std::function<Status(App)> setup_;
    friend class App;
};

// Runs the event loop of a built app; the setup step runs once when it has started.
// A setup error ends the process with the shell's setup-failure message. When the loop
// ends, the exit clean-up runs and the process exits with the loop's code.
[[noreturn]] void run_app(App app, std::function<Status(App)> setup);

}  // namespace pelvar
