// The navigation policy of the main web view: which top-level navigations go ahead, and
// the record of each one that the load recovery reads when it ends.
#include "platform/windows/window/webview2_view.h"

#include "platform/windows/base/text_windows.h"
#include "platform/windows/base/webview2_handlers.h"
#include "shell/net/navigation_target.h"

namespace pelvar {

void WebView2View::watch_navigations(const std::weak_ptr<WebView2View>& weak) {
    view_->add_NavigationStarting(
        forward_event<NavigationStartingHandler, ICoreWebView2>(weak, &WebView2View::on_navigation_starting).get(),
        &navigation_starting_);
    view_->add_ContentLoading(
        forward_event<ContentLoadingHandler, ICoreWebView2>(weak, &WebView2View::on_content_loading).get(),
        &content_loading_);
    view_->add_NavigationCompleted(
        forward_event<NavigationCompletedHandler, ICoreWebView2>(weak, &WebView2View::on_navigation_completed).get(),
        &navigation_completed_);
}

void WebView2View::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    CoTaskString uri;
    if (FAILED(args->get_Uri(uri.put()))) {
        args->put_Cancel(TRUE);
        return;
    }
    const std::string target = narrow(uri.get());
    bool allow = false;
    try {
        // A retry that a server redirects elsewhere for a while opens one tab, not one a retry.
        const bool hand_over = classify_navigation(target, app_origin_) != NavigationTarget::other_web ||
                               open_other_origin(retries_);
        allow = hand_over && config_.allow_navigation && config_.allow_navigation(target);
    } catch (...) {
        // A policy that fails cannot vouch for the target: the page stays where it is.
        allow = false;
    }
    if (!allow) {
        args->put_Cancel(TRUE);
        return;
    }
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id))) return;
    navigations_[id] = target;
    if (answer_offline_ && target == config_.url) offline_navigation_ = id;
}

// Raised for each new document of the main frame, before its scripts run: a reload of the
// same address too, but neither a move within the document nor a navigation that became a
// download, and a new window never reaches this web view.
void WebView2View::on_content_loading(ICoreWebView2ContentLoadingEventArgs* args) {
    BOOL error_page = FALSE;
    UINT64 id = 0;
    if (SUCCEEDED(args->get_IsErrorPage(&error_page)) && error_page && SUCCEEDED(args->get_NavigationId(&id)))
        error_pages_.insert(id);
    if (hooks_.document_replaced) {
        try {
            hooks_.document_replaced();
        } catch (...) {
        }
    }
}

}  // namespace pelvar
