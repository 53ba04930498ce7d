#include "platform/windows/webview2_view.h"

#include <nlohmann/json.hpp>

#include "platform/windows/text_windows.h"
#include "platform/windows/webview2_handlers.h"
#include "platform/windows/webview2_start_failure.h"
#include "shell/offline_page.h"

namespace pelvar {

namespace {

// A second failure of the page's process within this time shows the offline page
// instead of reloading again.
constexpr ULONGLONG kRecoveryWindowMs = 60'000;

bool is_web_address(const std::string& address) {
    return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

// The runtime runs document-created scripts in every frame, not only in the top-level
// document. The shell's scripts belong to the top-level document alone (a frame of another
// site must keep its own links and never see the bridge), so each one is guarded by the
// top-window test, which runs before any script of the frame and which no page can forge
// (window.top cannot be redefined).
std::string top_level_only(const std::string& script) { return "if (window === window.top) {\n" + script + "\n}\n"; }

}  // namespace

WebView2View::WebView2View(WebView2ViewConfig config, WebView2ViewHooks hooks)
    : config_(std::move(config)), hooks_(std::move(hooks)) {}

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
        show_offline_page();
        return ok();
    }
    result = view_->Navigate(widen(config_.url).c_str());
    if (FAILED(result)) return fail("the page could not be loaded: " + hresult_text(result));
    return ok();
}

void WebView2View::close() {
    if (!attached_) return;
    attached_ = false;
    if (channel_) channel_->detach();
    channel_.reset();
    view_->remove_NavigationStarting(navigation_starting_);
    view_->remove_ContentLoading(content_loading_);
    view_->remove_NavigationCompleted(navigation_completed_);
    view_->remove_NewWindowRequested(new_window_);
    view_->remove_ProcessFailed(process_failed_);
    controller_->remove_AcceleratorKeyPressed(accelerator_);
    controller_->Close();
    view_.reset();
    controller_.reset();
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
        allow = config_.allow_navigation && config_.allow_navigation(target);
    } catch (...) {
        // A policy that fails cannot vouch for the target: the page stays where it is.
        allow = false;
    }
    if (!allow) {
        args->put_Cancel(TRUE);
        return;
    }
    UINT64 id = 0;
    if (SUCCEEDED(args->get_NavigationId(&id))) navigations_[id] = target;
}

void WebView2View::on_content_loading(ICoreWebView2ContentLoadingEventArgs* args) {
    BOOL error_page = FALSE;
    UINT64 id = 0;
    if (SUCCEEDED(args->get_IsErrorPage(&error_page)) && error_page && SUCCEEDED(args->get_NavigationId(&id)))
        error_pages_.insert(id);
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
    if (FAILED(args->get_IsSuccess(&success)) || success || !error_page) return;
    // Only the web app's own pages: every other web address was sent to the browser.
    if (is_web_address(target)) show_offline_page();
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
    const ULONGLONG now = GetTickCount64();
    if (last_recovery_ && now - *last_recovery_ < kRecoveryWindowMs) {
        show_offline_page();
        return;
    }
    last_recovery_ = now;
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

void WebView2View::show_offline_page() {
    if (!attached_) return;
    view_->NavigateToString(widen(offline_page(config_.product_name, config_.url)).c_str());
}

}  // namespace pelvar
