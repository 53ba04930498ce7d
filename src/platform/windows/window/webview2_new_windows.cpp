// New windows the page asks for: never a second window of the program.
#include "platform/windows/window/webview2_view.h"

#include "platform/windows/base/text_windows.h"
#include "platform/windows/base/webview2_handlers.h"

namespace pelvar {

void WebView2View::watch_new_windows(const std::weak_ptr<WebView2View>& weak) {
    view_->add_NewWindowRequested(
        forward_event<NewWindowRequestedHandler, ICoreWebView2>(weak, &WebView2View::on_new_window).get(),
        &new_window_);
}

void WebView2View::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Never a second window. An address of another web origin goes to the browser, as a
    // top-level navigation there would; the bridge already does so for the page's own
    // window.open calls and links, so this catches what frames ask for. The runtime has no
    // pop-up blocker of its own: a window the user did not ask for opens nothing.
    args->put_Handled(TRUE);
    BOOL user_initiated = FALSE;
    if (FAILED(args->get_IsUserInitiated(&user_initiated)) || !user_initiated) return;
    CoTaskString uri;
    if (FAILED(args->get_Uri(uri.put())) || uri.empty()) return;
    try {
        if (config_.allow_navigation) (void)config_.allow_navigation(narrow(uri.get()));
    } catch (...) {
    }
}

}  // namespace pelvar
