#pragma once

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/windows/base/win32_com.h"
#include "platform/windows/window/menu_bar_windows.h"
#include "shell/app/web_window.h"

namespace pelvar {

class Win32Backend;
class WebView2View;
class NetworkChangeWatcher;

// A top-level window holding one WebView2. The public calls may come from any thread; they
// are carried out on the loop thread while the window still exists.
class Win32WebWindow : public WebWindow, public std::enable_shared_from_this<Win32WebWindow> {
public:
    Win32WebWindow(Win32Backend& backend, WindowConfig config);
    ~Win32WebWindow() override;

    // Loop thread: makes the window and its web view and starts loading. Returns when both
    // exist, or with the reason they could not be made (the window is gone again then).
    Status build();

    std::string label() const override { return config_.label; }
    Status load_url(const std::string& url) override;
    Status eval(const std::string& script) override;
    Status set_zoom(double factor) override;
    Status unminimize() override;
    Status focus() override;
    Result<bool> has_focus() override;
    Status request_attention() override;
    int web_view_count() const override { return 1; }

    // Loop thread only.
    HWND handle() const { return window_; }
    HACCEL accelerators() const { return menu_.accelerators(); }
    void rebuild_menu_bar();
    void set_menu_item_enabled(const std::string& id, bool enabled);
    void close();

private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void on_command(UINT command);
    bool on_web_view_key(UINT virtual_key);
    void size_client_area();
    Result<std::shared_ptr<WebView2View>> make_view(const ComPtr<ICoreWebView2Environment>& environment, bool offline);
    // After the browser process ended: the old web view is dead.
    void replace_lost_view();
    void take_focus_if_active();
    void on_loop(std::function<void(Win32WebWindow&)> job);

    Win32Backend& backend_;
    WindowConfig config_;
    HWND window_ = nullptr;
    Win32MenuBar menu_;
    std::shared_ptr<WebView2View> view_;
    std::unique_ptr<NetworkChangeWatcher> network_;
    std::optional<ULONGLONG> last_browser_loss_;
};

}  // namespace pelvar
