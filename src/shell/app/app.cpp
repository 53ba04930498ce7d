/*
 * Implements the application handle, the core behind it and the builder that assembles both.
 * Copies of a handle share one core, so state, listeners and handlers registered through one are
 * seen by the others. Menu and page events enter through the backend's sinks and go to the stored
 * handlers, while window calls from other threads are posted to the event loop and waited for.
 * AppBuilder::build() prepares the app and run_app() drives it; exit(), restart() and a loop that
 * ends by itself run the clean-up before the process ends.
 */
#include "shell/app/app.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <unordered_map>

#include "shell/app/restart_arguments.h"
#include "shell/app/task_pool.h"

namespace pelvar {

void fatal_programming_error(const std::string& what) {
    std::fprintf(stderr, "falha ao iniciar o Pelvar: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Each mutex guards just the fields listed below it, and no code here holds two at once. The
// backend and settings need no lock because they are set in the App constructor and not
// reassigned.
struct App::Core {
    std::shared_ptr<Backend> backend;
    Settings settings;
    TaskPool pool;

    std::mutex state_mutex;
    // Entries are added but not removed, so a reference from state() stays valid as long as the
    // core lives. The shared_ptr<void> keeps the deleter of the real type, which therefore still
    // runs the right destructor.
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    std::mutex event_mutex;
    int next_listener = 1;
    // Ordered by id, and ids only grow, so emit() reaches listeners in the order they registered.
    std::map<int, std::pair<std::string, Listener>> listeners;

    std::mutex handler_mutex;
    std::function<void(App, const std::string&)> menu_handler;
    std::function<void(App, IpcRequest, Responder)> request_handler;

    std::mutex cleanup_mutex;
    std::vector<std::function<void()>> cleanup;
    bool cleaned_up = false;
};

App::App(std::shared_ptr<Backend> backend, const Settings& settings)
    : core_(std::make_shared<Core>()) {
    core_->backend = std::move(backend);
    core_->settings = settings;
    // The backend holds no owning reference back, so the core is never kept alive by a cycle.
    std::weak_ptr<Core> weak = core_;
    core_->backend->set_sinks(BackendSinks{
        [weak](const std::string& id) {
            // An event that arrives once the core is gone is dropped; otherwise this pointer keeps
            // the core alive until the handler returns.
            auto core = weak.lock();
            if (!core) return;
            std::function<void(App, const std::string&)> handler;
            {
                std::lock_guard lock(core->handler_mutex);
                // Copied so that the call happens outside the lock: a handler that calls
                // on_menu_event() itself would otherwise deadlock on this non-recursive mutex.
                handler = core->menu_handler;
            }
            if (handler) {
                App app = App::from_core(core);
                handler(app, id);
            }
        },
        [weak](IpcRequest request, Responder responder) {
            auto core = weak.lock();
            if (!core) return;
            std::function<void(App, IpcRequest, Responder)> handler;
            {
                std::lock_guard lock(core->handler_mutex);
                handler = core->request_handler;
            }
            // With no handler set the request is still answered: for a command called ping the
            // rejection reads "Command ping not found".
            if (!handler) {
                responder.reject("Command " + request.command + " not found");
                return;
            }
            handler(App::from_core(core), std::move(request), std::move(responder));
        },
    });
}

App App::from_core(std::shared_ptr<Core> core) {
    App app;
    app.core_ = std::move(core);
    return app;
}

void App::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(core_->state_mutex);
    // emplace() leaves an existing entry alone and reports false, so a second value for a type
    // ends the process instead of replacing an object that callers may hold by reference.
    if (!core_->states.emplace(type, std::move(value)).second)
        fatal_programming_error(std::string("state already managed: ") + type.name());
}

void* App::lookup_erased(std::type_index type) const {
    std::lock_guard lock(core_->state_mutex);
    auto it = core_->states.find(type);
    if (it == core_->states.end())
        fatal_programming_error(std::string("state not managed: ") + type.name());
    return it->second.get();
}

const Settings& App::settings() const { return core_->settings; }


std::shared_ptr<WebWindow> App::window(const std::string& label) const {
    // The loop thread must take this direct path: if it posted the job and waited, it would block
    // the very thread that has to run it.
    if (on_event_loop_thread()) return core_->backend->find_window(label);
    std::promise<std::shared_ptr<WebWindow>> found;
    auto future = found.get_future();
    auto backend = core_->backend;
    backend->post([backend, label, &found] { found.set_value(backend->find_window(label)); });
    return future.get();
}

Result<std::shared_ptr<WebWindow>> App::create_window(const WindowConfig& config) const {
    if (on_event_loop_thread()) return core_->backend->create_window(config);
    // Shared with the job so that the promise lives until both sides are done with it: get() may
    // return here while set_value() is still finishing on the loop thread.
    auto done = std::make_shared<std::promise<Result<std::shared_ptr<WebWindow>>>>();
    auto future = done->get_future();
    auto backend = core_->backend;
    backend->post([backend, config, done] { done->set_value(backend->create_window(config)); });
    return future.get();
}

void App::post(std::function<void()> job) const { core_->backend->post(std::move(job)); }
bool App::on_event_loop_thread() const { return core_->backend->on_event_loop_thread(); }
void App::spawn(std::function<void()> task) const { core_->pool.spawn(std::move(task)); }
void App::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) const {
    core_->pool.spawn_after(delay, std::move(task));
}

int App::listen(const std::string& event, Listener listener) const {
    std::lock_guard lock(core_->event_mutex);
    int id = core_->next_listener++;
    core_->listeners.emplace(id, std::make_pair(event, std::move(listener)));
    return id;
}

void App::unlisten(int id) const {
    std::lock_guard lock(core_->event_mutex);
    // An unknown id is ignored. An emit() that has already copied its listeners can still call
    // this one afterwards.
    core_->listeners.erase(id);
}

Status App::emit(const std::string& event, const std::string& payload_json) const {
    // Listeners run from a copy with the lock released, on the emitting thread, so they may call
    // listen(), unlisten() or emit() themselves. One added during the loop first hears the next
    // event.
    std::vector<Listener> matching;
    {
        std::lock_guard lock(core_->event_mutex);
        for (auto& [id, entry] : core_->listeners)
            if (entry.first == event) matching.push_back(entry.second);
    }
    for (auto& listener : matching) listener(payload_json);
    return ok();
}

Status App::set_menu_bar(const MenuBarModel& model) const {
    return core_->backend->set_menu_bar(model);
}

Status App::set_menu_item_enabled(const std::string& id, bool enabled) const {
    return core_->backend->set_menu_item_enabled(id, enabled);
}

void App::on_menu_event(std::function<void(App, const std::string&)> handler) const {
    std::lock_guard lock(core_->handler_mutex);
    core_->menu_handler = std::move(handler);
}

void App::on_request(std::function<void(App, IpcRequest, Responder)> handler) const {
    std::lock_guard lock(core_->handler_mutex);
    core_->request_handler = std::move(handler);
}

void App::on_exit_cleanup(std::function<void()> action) const {
    std::lock_guard lock(core_->cleanup_mutex);
    core_->cleanup.push_back(std::move(action));
}

void App::run_exit_cleanup() const {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(core_->cleanup_mutex);
        if (core_->cleaned_up) return;
        // Set before the actions run, so a second caller returns at once, even if the first is
        // still working through them.
        core_->cleaned_up = true;
        actions.swap(core_->cleanup);
    }
    // Later actions may depend on what earlier ones set up: registered as A, B, C, they run as C,
    // B, A.
    for (auto action = actions.rbegin(); action != actions.rend(); ++action) {
        // One failing action must not keep the others from running, nor stop the hand-over.
        try {
            (*action)();
        } catch (...) {
        }
    }
}

void App::exit(int code) const {
    run_exit_cleanup();
    core_->backend->exit(code);
    std::abort();
}

std::vector<std::string> App::restart_arguments() const {
    return pelvar::restart_arguments(core_->backend->launch_arguments(),
                                     deep_link_schemes(settings().facility_settings("deep-link")));
}

void App::restart() const {
    const std::vector<std::string> args = restart_arguments();
    run_exit_cleanup();
    core_->backend->restart(args);
    std::abort();
}
Backend& App::backend() const { return *core_->backend; }

AppBuilder& AppBuilder::facility(std::shared_ptr<Facility> facility) {
    facilities_.push_back(std::move(facility));
    return *this;
}

AppBuilder& AppBuilder::request_handler(std::function<void(App, IpcRequest, Responder)> handler) {
    request_handler_ = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(std::function<Status(App)> step) {
    setup_ = std::move(step);
    return *this;
}

Result<App> AppBuilder::build(std::shared_ptr<Backend> backend, const Settings& settings) {
    App app(std::move(backend), settings);
    // Managed state and the request handler come before the facilities, so that a facility's
    // init() can already look up that state.
    for (auto& manage : managers_) manage(app);
    if (request_handler_) app.on_request(request_handler_);
    for (auto& facility : facilities_) {
        auto status = facility->init(app);
        // Facilities initialised before the failing one are not undone here.
        if (!status) return fail(status.error());
    }
    return app;
}

void run_app(App app, std::function<Status(App)> setup) {
    int code = app.backend().run([app, setup] {
        if (!setup) return;
        auto status = setup(app);
        if (!status) {
            std::fprintf(stderr, "falha ao iniciar o Pelvar: setup failed: %s\n",
                         status.error().c_str());
            std::fflush(stderr);
            // _Exit() skips exit handlers, static destructors and stream flushing, hence the
            // explicit flush above.
            std::_Exit(1);
        }
    });
    // Does nothing if the clean-up has already run.
    app.run_exit_cleanup();
    std::exit(code);
}

}  // namespace pelvar
