#include "platform/windows/window/webview2_view.h"

#include <shlwapi.h>

#include <nlohmann/json.hpp>

#include "platform/windows/base/text_windows.h"
#include "platform/windows/base/webview2_handlers.h"
#include "platform/windows/window/webview2_start_failure.h"
#include "shell/net/navigation_target.h"
#include "shell/net/url.h"
#include "shell/window/offline_page.h"

namespace pelvar {

namespace {

// The views whose retry timer is running, by timer: a thread timer carries no pointer.
std::map<UINT_PTR, std::weak_ptr<WebView2View>>& retry_timers() {
    static std::map<UINT_PTR, std::weak_ptr<WebView2View>> timers;
    return timers;
}

// The runtime runs document-created scripts in every frame, not only in the top-level
// document. The shell's scripts belong to the top-level document alone (a frame of another
// site must keep its own links and never see the bridge), so each one is guarded by the
// top-window test, which runs before any script of the frame and which no page can forge
// (window.top cannot be redefined).
std::string top_level_only(const std::string& script) { return "if (window === window.top) {\n" + script + "\n}\n"; }

}  // namespace

WebView2View::WebView2View(WebView2ViewConfig config, WebView2ViewHooks hooks)
    : config_(std::move(config)), hooks_(std::move(hooks)) {
    if (auto app = url::parse_absolute(config_.url)) app_origin_ = url::origin_of(*app);
}

WebView2View::~WebView2View() { close(); }

Result<std::shared_ptr<WebView2View>> WebView2View::create(ICoreWebView2Environment* environment, HWND parent,
                                                           WebView2ViewConfig config, WebView2ViewHooks hooks) {
    std::shared_ptr<WebView2View> view(new WebView2View(std::move(config), std::move(hooks)));
    if (auto attached = view->attach(environment, parent); !attached) {
        view->close();
        return fail(attached.error());
    }
    return view;
}

Status WebView2View::attach(ICoreWebView2Environment* environment, HWND parent) {
    // Shared with the handlers, which may still run after this function has given up.
    struct ControllerOutcome {
        bool done = false;
        HRESULT result = E_PENDING;
        ComPtr<ICoreWebView2Controller> controller;
    };
    auto created = std::make_shared<ControllerOutcome>();
    HRESULT result = environment->CreateCoreWebView2Controller(
        parent, ControllerCreatedHandler::make([created](HRESULT outcome, ICoreWebView2Controller* controller) {
                    created->result = outcome;
                    created->controller = ComPtr<ICoreWebView2Controller>::retain(controller);
                    created->done = true;
                    return S_OK;
                }).get());
    if (SUCCEEDED(result)) {
        switch (wait_for_start(hooks_.pump, [created] { return created->done; })) {
            case StartWait::done:
                result = FAILED(created->result) ? created->result : created->controller ? S_OK : E_POINTER;
                break;
            case StartWait::ending: return fail("the program is ending");
            case StartWait::timed_out:
                show_start_failure(config_.product_name, E_PENDING, true, config_.data_folder);
                return fail("the web view was not created within " + std::to_string(web_view_start_limit().count()) +
                            " ms");
        }
    }
    if (SUCCEEDED(result)) {
        controller_ = created->controller;
        environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
        result = controller_->get_CoreWebView2(view_.put());
        if (SUCCEEDED(result) && !view_) result = E_POINTER;
    }
    if (FAILED(result)) {
        show_start_failure(config_.product_name, result, false, config_.data_folder);
        return fail("the web view could not be created: " + hresult_text(result));
    }
    attached_ = true;
    fit_to(parent);

    std::weak_ptr<WebView2View> weak = weak_from_this();
    view_->add_NavigationStarting(
        NavigationStartingHandler::make([weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (auto self = weak.lock(); self && args) self->on_navigation_starting(args);
            return S_OK;
        }).get(),
        &navigation_starting_);
    view_->add_ContentLoading(
        ContentLoadingHandler::make([weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
            if (auto self = weak.lock(); self && args) self->on_content_loading(args);
            return S_OK;
        }).get(),
        &content_loading_);
    view_->add_NavigationCompleted(
        NavigationCompletedHandler::make([weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            if (auto self = weak.lock(); self && args) self->on_navigation_completed(args);
            return S_OK;
        }).get(),
        &navigation_completed_);
    view_->add_NewWindowRequested(
        NewWindowRequestedHandler::make([weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            if (auto self = weak.lock(); self && args) self->on_new_window(args);
            return S_OK;
        }).get(),
        &new_window_);
    view_->add_ProcessFailed(
        ProcessFailedHandler::make([weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            if (auto self = weak.lock(); self && args) self->on_process_failed(args);
            return S_OK;
        }).get(),
        &process_failed_);
    controller_->add_AcceleratorKeyPressed(
        AcceleratorKeyPressedHandler::make(
            [weak](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                if (auto self = weak.lock(); self && args) self->on_accelerator(args);
                return S_OK;
            })
            .get(),
        &accelerator_);
    // Raised when the user zooms the page (Ctrl with the wheel or the keys, a pinch) or the
    // runtime gives a site the factor it remembers for it; a factor the program sets within
    // the runtime's range raises nothing.
    controller_->add_ZoomFactorChanged(ZoomFactorChangedHandler::make([weak](ICoreWebView2Controller*, IUnknown*) {
                                           if (auto self = weak.lock()) self->on_zoom_changed();
                                           return S_OK;
                                       }).get(),
                                       &zoom_changed_);
    view_->add_WebResourceRequested(
        WebResourceRequestedHandler::make([weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            if (auto self = weak.lock(); self && args) self->on_web_resource_requested(args);
            return S_OK;
        }).get(),
        &web_resource_requested_);
    // Only the web app's own address, and only its document: the offline page is served in
    // its place, and nothing else is held up by the event.
    result = view_->AddWebResourceRequestedFilter(widen(config_.url).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    if (FAILED(result)) return fail("the web view could not be prepared: " + hresult_text(result));
    channel_ = WebView2PageChannel::attach(view_, hooks_.channel);

    // The page must never run without its scripts, so the first navigation waits until the
    // runtime has taken every one of them.
    struct ScriptsOutcome {
        std::size_t left = 0;
        HRESULT result = S_OK;
    };
    auto scripts = std::make_shared<ScriptsOutcome>();
    scripts->left = config_.document_start_scripts.size();
    for (const auto& script : config_.document_start_scripts) {
        result = view_->AddScriptToExecuteOnDocumentCreated(
            widen(top_level_only(script)).c_str(), ScriptAddedHandler::make([scripts](HRESULT outcome, LPCWSTR) {
                                       if (FAILED(outcome)) scripts->result = outcome;
                                       --scripts->left;
                                       return S_OK;
                                   }).get());
        if (FAILED(result)) return fail("the page scripts could not be added: " + hresult_text(result));
    }
    if (!hooks_.pump([scripts] { return scripts->left == 0; })) return fail("the program is ending");
    if (FAILED(scripts->result)) return fail("the page scripts could not be added: " + hresult_text(scripts->result));

    if (config_.start_offline) {
        show_offline_page(false);
        return ok();
    }
    result = view_->Navigate(widen(config_.url).c_str());
    if (FAILED(result)) return fail("the page could not be loaded: " + hresult_text(result));
    return ok();
}

void WebView2View::close() {
    if (!attached_) return;
    attached_ = false;
    stop_timer();
    if (channel_) channel_->detach();
    channel_.reset();
    view_->remove_NavigationStarting(navigation_starting_);
    view_->remove_ContentLoading(content_loading_);
    view_->remove_NavigationCompleted(navigation_completed_);
    view_->remove_NewWindowRequested(new_window_);
    view_->remove_ProcessFailed(process_failed_);
    controller_->remove_AcceleratorKeyPressed(accelerator_);
    controller_->remove_ZoomFactorChanged(zoom_changed_);
    view_->remove_WebResourceRequested(web_resource_requested_);
    controller_->Close();
    view_.reset();
    controller_.reset();
    environment_.reset();
}

void WebView2View::fit_to(HWND parent) {
    if (!attached_) return;
    RECT bounds{};
    GetClientRect(parent, &bounds);
    controller_->put_Bounds(bounds);
}

void WebView2View::parent_moved() {
    if (attached_) controller_->NotifyParentWindowPositionChanged();
}

void WebView2View::set_visible(bool visible) {
    if (attached_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2View::focus() {
    if (attached_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2View::navigate(const std::string& url) {
    if (attached_) view_->Navigate(widen(url).c_str());
}

void WebView2View::execute_script(const std::string& script) {
    if (!attached_) return;
    // The result is not awaited; the runtime still wants somebody to hand it to.
    view_->ExecuteScript(widen(script).c_str(), ScriptExecutedHandler::make([](HRESULT, LPCWSTR) { return S_OK; }).get());
}

void WebView2View::set_zoom(double factor) {
    if (attached_) controller_->put_ZoomFactor(factor);
}

void WebView2View::edit(StockItem item) {
    switch (item) {
        case StockItem::undo: return send_key("z", "KeyZ", 'Z');
        case StockItem::redo: return send_key("y", "KeyY", 'Y');
        case StockItem::cut: return send_key("x", "KeyX", 'X');
        case StockItem::copy: return send_key("c", "KeyC", 'C');
        case StockItem::paste: return send_key("v", "KeyV", 'V');
        case StockItem::select_all: return send_key("a", "KeyA", 'A');
        default: return;
    }
}

// The menu's edit items press the standard Ctrl key in this web view only, through the
// runtime's DevTools input: the page's editor treats it as typing (paste included), which
// a script calling document.execCommand could not do, and no other program sees a key.
void WebView2View::send_key(const char* key, const char* code, int virtual_key) {
    if (!attached_) return;
    constexpr int kCtrl = 2;
    for (const char* type : {"rawKeyDown", "keyUp"}) {
        const nlohmann::json params = {{"type", type},
                                       {"modifiers", kCtrl},
                                       {"windowsVirtualKeyCode", virtual_key},
                                       {"nativeVirtualKeyCode", virtual_key},
                                       {"key", key},
                                       {"code", code}};
        view_->CallDevToolsProtocolMethod(L"Input.dispatchKeyEvent", widen(params.dump()).c_str(),
                                          DevToolsCallHandler::make([](HRESULT, LPCWSTR) { return S_OK; }).get());
    }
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

void WebView2View::on_accelerator(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
    if (FAILED(args->get_KeyEventKind(&kind))) return;
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) return;
    UINT key = 0;
    if (FAILED(args->get_VirtualKey(&key))) return;
    if (hooks_.accelerator && hooks_.accelerator(key)) args->put_Handled(TRUE);
}

void WebView2View::on_zoom_changed() {
    double factor = 0;
    if (!attached_ || FAILED(controller_->get_ZoomFactor(&factor)) || !(factor > 0)) return;
    if (hooks_.zoom_changed) hooks_.zoom_changed(factor);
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
