#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app/menu_model.h"
#include "shell/app/web_window.h"
#include "shell/base/result.h"
#include "shell/page/ipc.h"

namespace pelvar {

// What the platform hands back to the application: menu activations and page requests,
// both delivered on the event-loop thread.
struct BackendSinks {
    std::function<void(const std::string& item_id)> menu_event;
    std::function<void(IpcRequest, Responder)> request;
};

// The event loop, windows and menus of one platform (wx + WebKitGTK, or the test double).
class Backend {
public:
    virtual ~Backend() = default;

    virtual void set_sinks(BackendSinks sinks) = 0;
    // Runs the event loop; `started` runs once on the event-loop thread before any window.
    // Returns the process exit code when the loop ends.
    virtual int run(std::function<void()> started) = 0;

    // The one path by which work reaches the event-loop thread. Never blocks.
    virtual void post(std::function<void()> job) = 0;
    virtual bool on_event_loop_thread() const = 0;

    // Event-loop thread only.
    virtual std::shared_ptr<WebWindow> find_window(const std::string& label) = 0;
    virtual Result<std::shared_ptr<WebWindow>> create_window(const WindowConfig& config) = 0;
    virtual Status set_menu_bar(const MenuBarModel& model) = 0;
    virtual Status set_menu_item_enabled(const std::string& id, bool enabled) = 0;

    // Ends the process (the event loop does not return to the caller).
    [[noreturn]] virtual void exit(int code) = 0;
    // The process's own arguments, the program path first.
    virtual std::vector<std::string> launch_arguments() const = 0;
    // Starts this program again with `args` (the program path left out), then ends this
    // process.
    [[noreturn]] virtual void restart(const std::vector<std::string>& args) = 0;
};

}  // namespace pelvar
