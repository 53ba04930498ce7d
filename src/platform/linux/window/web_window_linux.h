#pragma once

#include <memory>
#include <string>

#include "platform/linux/base/glib_ptr.h"
#include "shell/app/web_window.h"

class wxFrame;
class wxWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace pelvar {

class WebKitDownloads;
class WebKitLoadRecovery;
class WebKitNavigationPolicy;
class WebKitPageChannel;
class WxBackend;

// A frame holding one web view. The public calls may come from any thread; they are
// carried out on the event-loop thread while the frame is still alive.
class WxWebWindow : public WebWindow, public std::enable_shared_from_this<WxWebWindow> {
public:
    WxWebWindow(WxBackend& backend, WindowConfig config);
    ~WxWebWindow() override;

    // Event-loop thread: builds the frame and the web view and starts loading.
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

    // Event-loop thread only.
    bool alive() const { return frame_ != nullptr; }
    wxFrame* frame() const { return frame_; }
    WebKitWebView* native_view() const { return native_; }
    const WindowConfig& config() const { return config_; }
    WxBackend& backend() const { return backend_; }
    void frame_destroyed();
    void rebuild_menu_bar();

private:
    void on_loop(std::function<void(WxWebWindow&)> job);

    WxBackend& backend_;
    WindowConfig config_;
    wxFrame* frame_ = nullptr;
    wxWindow* web_view_ = nullptr;
    GObjectPtr<WebKitWebView> view_;
    WebKitWebView* native_ = nullptr;
    std::unique_ptr<WebKitPageChannel> channel_;
    // The policy applies the recovery's handler, so the recovery outlives it.
    std::unique_ptr<WebKitLoadRecovery> recovery_;
    std::unique_ptr<WebKitNavigationPolicy> navigation_;
    std::unique_ptr<WebKitDownloads> downloads_;
};

}  // namespace pelvar
