#pragma once

#include <windows.h>

#include <WebView2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/windows/base/win32_com.h"
#include "shell/app/backend.h"

namespace pelvar {

class Win32WebWindow;

// The event loop, windows and menus on Win32, with WebView2 as the web view. Everything
// but post() and set_menu_item_enabled() runs on the thread that made the backend, which
// is the thread that runs the loop.
class Win32Backend : public Backend {
public:
    Win32Backend();
    ~Win32Backend() override;
    Win32Backend(const Win32Backend&) = delete;
    Win32Backend& operator=(const Win32Backend&) = delete;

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

    // Used by the windows, on the loop thread.
    void deliver_menu_event(const std::string& id);
    void deliver_request(IpcRequest request, Responder responder);
    // A window is gone; the program ends when it was the last one.
    void forget_window(const std::string& label, const Win32WebWindow* window);
    // The standard quit item: every window closes, so the program ends.
    void close_all_windows();
    const MenuBarModel& menu_model() const { return menu_; }
    bool menu_item_enabled(const std::string& id) const;
    // Runs the loop until `done` holds (the runtime answers asynchronously, through window
    // messages). False when the program was asked to end meanwhile; the request to end is
    // kept for the outer loop.
    bool pump_until(const std::function<bool()>& done);
    // The one WebView2 environment of the process, made on first use.
    Result<ComPtr<ICoreWebView2Environment>> web_view_environment();
    // The browser process has ended: the next web view needs a new environment.
    void forget_web_view_environment() { environment_.reset(); }

private:
    static LRESULT CALLBACK message_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    void dispatch(MSG& message);
    void run_jobs();
    void close_all_web_views();

    ComApartment apartment_;
    DWORD loop_thread_ = 0;
    HWND message_window_ = nullptr;
    BackendSinks sinks_;

    std::mutex jobs_mutex_;
    std::deque<std::function<void()>> jobs_;
    bool wake_pending_ = false;
    // Jobs wait until the start-up callback has run, and never run inside one another.
    bool jobs_open_ = false;
    bool running_jobs_ = false;

    std::map<std::string, std::shared_ptr<Win32WebWindow>> windows_;
    MenuBarModel menu_;
    std::map<std::string, bool> enabled_overrides_;
    ComPtr<ICoreWebView2Environment> environment_;
};

}  // namespace pelvar
