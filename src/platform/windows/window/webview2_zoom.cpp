// The page's zoom: set by the program, and reported when it changes without the program.
#include "platform/windows/window/webview2_view.h"

#include "platform/windows/base/webview2_handlers.h"

namespace pelvar {

void WebView2View::watch_zoom(const std::weak_ptr<WebView2View>& weak) {
    // Raised when the user zooms the page (Ctrl with the wheel or the keys, a pinch) or the
    // runtime gives a site the factor it remembers for it; a factor the program sets within
    // the runtime's range raises nothing.
    controller_->add_ZoomFactorChanged(ZoomFactorChangedHandler::make([weak](ICoreWebView2Controller*, IUnknown*) {
                                           if (auto self = weak.lock()) self->on_zoom_changed();
                                           return S_OK;
                                       }).get(),
                                       &zoom_changed_);
}

void WebView2View::set_zoom(double factor) {
    if (attached_) controller_->put_ZoomFactor(factor);
}

void WebView2View::on_zoom_changed() {
    double factor = 0;
    if (!attached_ || FAILED(controller_->get_ZoomFactor(&factor)) || !(factor > 0)) return;
    if (hooks_.zoom_changed) hooks_.zoom_changed(factor);
}

}  // namespace pelvar
