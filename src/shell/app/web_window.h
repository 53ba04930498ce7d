#pragma once

#include <functional>
#include <string>

#include "shell/base/result.h"

namespace pelvar {

// What a window is built with; the platform decides everything not named here.
struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // Run at document start in the top-level frame only, before the page's own scripts.
    std::string init_script;
    // Asked before each top-level navigation; false cancels it.
    std::function<bool(const std::string& url)> navigation_handler;
    // A new document took the top-level frame's place: a load, a reload (of the same address
    // too), an error or offline page. A move within the document (a fragment, the history
    // API), a download or a new window is none. Event-loop thread.
    std::function<void()> document_replaced;
    // The page's zoom changed without the program asking (Ctrl with the wheel, a pinch, a
    // factor the engine remembers for a site): the factor it has now. Event-loop thread.
    std::function<void(double factor)> page_zoom_changed;
};

// The application-wide event that tells of the main window's page_zoom_changed, with the
// payload {"factor": number}.
inline constexpr const char* kPageZoomEvent = "page-zoom-changed";

// A window with its web view. Calls may come from any thread: the platform carries
// them out on the event-loop thread, and the fire-and-forget ones do not wait.
class WebWindow {
public:
    virtual ~WebWindow() = default;

    virtual std::string label() const = 0;
    virtual Status load_url(const std::string& url) = 0;
    virtual Status eval(const std::string& script) = 0;
    virtual Status set_zoom(double factor) = 0;
    virtual Status unminimize() = 0;
    virtual Status focus() = 0;
    // Event-loop thread only.
    virtual Result<bool> has_focus() = 0;
    // The informational kind: the taskbar entry flashes, the window is not raised.
    virtual Status request_attention() = 0;
    // How many web views the window holds (the page-command rules need exactly one).
    virtual int web_view_count() const = 0;
};

}  // namespace pelvar
