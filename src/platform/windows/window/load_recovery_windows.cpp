// Keeps the main web view on the web app when loads fail or the page's process ends: the
// offline page, served at the web app's own address, and its retries.
#include "platform/windows/window/webview2_view.h"

#include <shlwapi.h>

#include "platform/windows/base/text_windows.h"
#include "platform/windows/base/webview2_handlers.h"
#include "shell/net/url.h"
#include "shell/window/offline_page.h"

namespace pelvar {

namespace {

// The views whose retry timer is running, by timer: a thread timer carries no pointer.
std::map<UINT_PTR, std::weak_ptr<WebView2View>>& retry_timers() {
    static std::map<UINT_PTR, std::weak_ptr<WebView2View>> timers;
    return timers;
}

}  // namespace

void WebView2View::watch_process_failures(const std::weak_ptr<WebView2View>& weak) {
    view_->add_ProcessFailed(
        forward_event<ProcessFailedHandler, ICoreWebView2>(weak, &WebView2View::on_process_failed).get(),
        &process_failed_);
}

Status WebView2View::serve_offline_page(const std::weak_ptr<WebView2View>& weak) {
    view_->add_WebResourceRequested(
        forward_event<WebResourceRequestedHandler, ICoreWebView2>(weak, &WebView2View::on_web_resource_requested).get(),
        &web_resource_requested_);
    // Only the web app's own address, and only its document: the offline page is served in
    // its place, and nothing else is held up by the event.
    HRESULT result =
        view_->AddWebResourceRequestedFilter(widen(config_.url).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    if (FAILED(result)) return fail("the web view could not be prepared: " + hresult_text(result));
    return ok();
}

void WebView2View::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id))) return;
    std::string target;
    if (auto it = navigations_.find(id); it != navigations_.end()) {
        target = it->second;
        navigations_.erase(it);
    }
    // A failed navigation alone says nothing about the page: a download ends its navigation
    // unsuccessfully (CONNECTION_ABORTED) while the app's document stays, and a cancelled one
    // leaves it too. Only the runtime's error page replacing the document means the web app
    // could not be reached.
    const bool error_page = error_pages_.erase(id) > 0;
    BOOL success = TRUE;
    if (FAILED(args->get_IsSuccess(&success))) return;
    if (offline_navigation_ == id) {
        offline_navigation_.reset();
        return;
    }
    if (success && !error_page) {
        // A document of the web app: the offline page no longer shows.
        web_app_shown(retries_);
        stop_timer();
        return;
    }
    // Only the web app's own pages: every other web address was sent to the browser.
    if (error_page && url::is_web_address(target)) {
        show_offline_page(true);
        return;
    }
    // While the offline page shows, an attempt that ended any other way (cancelled,
    // redirected elsewhere) is followed by the next one all the same.
    schedule_retry(retry_ended(retries_));
}

void WebView2View::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        if (hooks_.browser_gone) hooks_.browser_gone();
        return;
    }
    // Other processes (frames, GPU, utilities) are restarted by the runtime itself: only the
    // page's own process is ours to recover. An unresponsive page is busy, not gone (the
    // runtime reports it every few seconds until it answers again): reloading would throw
    // away its state and unsaved input, so it is left to finish.
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return;
    const std::uint64_t now = GetTickCount64();
    if (after_process_loss(last_recovery_, now) == AfterProcessLoss::offline_page) {
        show_offline_page(false);
        return;
    }
    last_recovery_ = now;
    // The offline page has the web app's address: reloading it is a retry.
    view_->Reload();
}

void WebView2View::on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!answer_offline_ || !environment_) return;
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoTaskString uri;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())) ||
        narrow(uri.get()) != config_.url)
        return;
    answer_offline_ = false;
    const std::string page = offline_page(config_.product_name, config_.url);
    const auto content = ComPtr<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(page.data()), static_cast<UINT>(page.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (!content || FAILED(environment_->CreateWebResourceResponse(content.get(), 200, L"OK",
                                                                   L"Content-Type: text/html; charset=utf-8",
                                                                   response.put())))
        return;
    args->put_Response(response.get());
}

void WebView2View::network_changed() {
    // Only while retries are due: the page after a lost process waits for the user.
    if (attached_ && retry_on_network_change(retries_, true)) retry_now();
}

// The page is loaded at the web app's own address and answered by the program, as the
// Linux program loads it as the alternate content of that address: a reload from the menu,
// Ctrl+R or F5 then loads the web app, and the page's own retry does too.
void WebView2View::show_offline_page(bool retry_by_itself) {
    if (!attached_) return;
    stop_timer();
    const auto delay = offline_page_shown(retries_, retry_by_itself);
    answer_offline_ = true;
    offline_navigation_.reset();
    view_->Navigate(widen(config_.url).c_str());
    schedule_retry(delay);
}

void WebView2View::retry_now() {
    stop_timer();
    // The retry replaces the offline page if that is still being loaded; the end of that
    // load is still known as the offline page's, not counted as a failed attempt.
    answer_offline_ = false;
    view_->Navigate(widen(config_.url).c_str());
}

void WebView2View::schedule_retry(std::optional<int> delay_ms) {
    if (!delay_ms || !attached_) return;
    stop_timer();
    retry_timer_ = SetTimer(nullptr, 0, static_cast<UINT>(*delay_ms), on_retry_timer);
    if (retry_timer_) retry_timers()[retry_timer_] = weak_from_this();
}

void WebView2View::stop_timer() {
    if (!retry_timer_) return;
    KillTimer(nullptr, retry_timer_);
    retry_timers().erase(retry_timer_);
    retry_timer_ = 0;
}

void CALLBACK WebView2View::on_retry_timer(HWND, UINT, UINT_PTR timer, DWORD) noexcept {
    KillTimer(nullptr, timer);
    auto found = retry_timers().find(timer);
    if (found == retry_timers().end()) return;
    auto self = found->second.lock();
    retry_timers().erase(found);
    if (!self || self->retry_timer_ != timer) return;
    self->retry_timer_ = 0;
    try {
        if (self->attached_ && self->retries_.showing) self->retry_now();
    } catch (...) {
    }
}

}  // namespace pelvar
