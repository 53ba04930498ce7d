/*
 * Runs the event loop and holds the windows, the menu model and the sinks. Jobs enter through
 * post(), which queues them until the loop runs and then hands them to wx. Menu events and page
 * requests leave through the sinks, and are dropped while the matching sink is empty.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app/backend.h"

namespace pelvar {

class WxWebWindow;

// The event loop, windows and menus on wxWidgets with the WebKitGTK web view.
class WxBackend : public Backend {
public:
    WxBackend();
    ~WxBackend() override;

    void set_sinks(BackendSinks sinks) override;
    int run(std::function<void()> started) override;
    void post(std::function<void()> job) override;
    bool on_event_loop_thread() const override;
    std::shared_ptr<WebWindow> find_window(const std::string& label) override;
    Result<std::shared_ptr<WebWindow>> create_window(const WindowConfig& config) override;
    Status set_menu_bar(const MenuBarModel& model) override;
    Status set_menu_item_enabled(const std::string& id, bool enabled) override;
    [[noreturn]] void exit(int code) override;
    std::vector<std::string> launch_arguments() const override;
    [[noreturn]] void restart(const std::vector<std::string>& args) override;

    // Called by windows when the user closes them.
    void forget_window(const std::string& label);
    void deliver_menu_event(const std::string& id);
    void deliver_request(IpcRequest request, Responder responder);
    const MenuBarModel& menu_model() const { return menu_; }
    bool menu_item_enabled(const std::string& id) const;

private:
    const std::string program_;
    BackendSinks sinks_;
    // Set at the start of run(); until then on_event_loop_thread() is false for every thread.
    std::thread::id loop_thread_;
    // Guards loop_running_ and early_jobs_ together, so no job slips between the queue and the
    // loop.
    std::mutex post_mutex_;
    bool loop_running_ = false;
    std::vector<std::function<void()>> early_jobs_;
    std::map<std::string, std::shared_ptr<WxWebWindow>> windows_;
    MenuBarModel menu_;
    // Takes precedence over the model's enabled flags until set_menu_bar() clears it.
    std::map<std::string, bool> enabled_overrides_;
};

}  // namespace pelvar
