/*
 * Builds one window's WebView2 controller and web view and turns the runtime's asynchronous
 * creation calls into blocking steps by pumping the event loop until their handlers have run. The
 * path is create, attach, create_controller, then event handlers, page channel and scripts, and
 * the first navigation last, so that the first page finds everything in place. The flag attached_
 * ties the parts together: it is set once the controller and view exist, the public calls here do
 * nothing without it, and close() clears it before taking everything down.
 */
#include "platform/windows/window/webview2_view.h"

#include <nlohmann/json.hpp>

#include "platform/windows/base/text_windows.h"
#include "platform/windows/base/webview2_handlers.h"
#include "platform/windows/window/webview2_start_failure.h"
#include "shell/net/url.h"

namespace pelvar {

namespace {

// The runtime runs document-created scripts in every frame, not only in the top-level
// document. The shell's scripts belong to the top-level document alone (a frame of another
// site must keep its own links and never see the bridge), so each one is guarded by the
// top-window test, which runs before any script of the frame and which no page can forge
// (window.top cannot be redefined).
std::string top_level_only(const std::string& script) { return "if (window === window.top) {\n" + script + "\n}\n"; }

}  // namespace

WebView2View::WebView2View(WebView2ViewConfig config, WebView2ViewHooks hooks)
    : config_(std::move(config)), hooks_(std::move(hooks)) {
    // An address that does not parse leaves app_origin_ at its default value; construction itself
    // does not fail.
    if (auto app = url::parse_absolute(config_.url)) app_origin_ = url::origin_of(*app);
}

// After an explicit close() this second call returns at once, because attached_ is already false.
WebView2View::~WebView2View() { close(); }

Result<std::shared_ptr<WebView2View>> WebView2View::create(ICoreWebView2Environment* environment, HWND parent,
                                                           WebView2ViewConfig config, WebView2ViewHooks hooks) {
    // The object must belong to a shared_ptr before attach() runs, since weak_from_this() there
    // would otherwise give an empty pointer. The private constructor rules out std::make_shared.
    std::shared_ptr<WebView2View> view(new WebView2View(std::move(config), std::move(hooks)));
    if (auto attached = view->attach(environment, parent); !attached) {
        // Undoes whatever attach() had finished. If the controller itself was not created,
        // attached_ is still false and this does nothing.
        view->close();
        return fail(attached.error());
    }
    return view;
}

Status WebView2View::attach(ICoreWebView2Environment* environment, HWND parent) {
    if (auto created = create_controller(environment, parent); !created) return created;
    // Set before fit_to(), which returns at once while the flag is false. From here on close() has
    // handlers and a controller to release.
    attached_ = true;
    fit_to(parent);

    // The handlers get a weak pointer, so the runtime's hold on them does not keep this object
    // alive.
    std::weak_ptr<WebView2View> weak = weak_from_this();
    watch_navigations(weak);
    watch_new_windows(weak);
    watch_process_failures(weak);
    watch_accelerators(weak);
    watch_zoom(weak);
    if (auto served = serve_offline_page(weak); !served) return served;
    channel_ = WebView2PageChannel::attach(view_, hooks_.channel);
    // Handlers and scripts come before the first navigation; a page loaded earlier could start
    // without them and its first events would be missed.
    if (auto added = add_document_start_scripts(); !added) return added;
    return navigate_first();
}

// Starts the asynchronous creation and waits for its handler within the start limit. The members
// are filled in only after a successful answer, and failures other than the program's ending are
// shown in a dialog before being returned.
Status WebView2View::create_controller(ICoreWebView2Environment* environment, HWND parent) {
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
                    // The pointer is only lent for the duration of the callback, so a reference is
                    // taken to keep the controller until the wait has ended.
                    created->controller = ComPtr<ICoreWebView2Controller>::retain(controller);
                    created->done = true;
                    return S_OK;
                }).get());
    // A call refused at once skips the wait and goes on to the common failure path below with its
    // own error code.
    if (SUCCEEDED(result)) {
        switch (wait_for_start(hooks_.pump, [created] { return created->done; })) {
            case StartWait::done:
                // The runtime's own error wins; a success that brings no controller becomes
                // E_POINTER, so the code below can rely on a non-null pointer.
                result = FAILED(created->result) ? created->result : created->controller ? S_OK : E_POINTER;
                break;
            // No dialog here: the program is already closing, so there is nothing for the user to
            // act on.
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
    return ok();
}

void WebView2View::watch_accelerators(const std::weak_ptr<WebView2View>& weak) {
    controller_->add_AcceleratorKeyPressed(
        forward_event<AcceleratorKeyPressedHandler, ICoreWebView2Controller>(weak, &WebView2View::on_accelerator).get(),
        &accelerator_);
}

void WebView2View::on_accelerator(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
    if (FAILED(args->get_KeyEventKind(&kind))) return;
    // System key down covers combinations with Alt. Letting key-up through as well would run an
    // accelerator twice for one press.
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) return;
    UINT key = 0;
    if (FAILED(args->get_VirtualKey(&key))) return;
    // Marked as handled only when the hook claims the key; other keys go on to the page as usual.
    if (hooks_.accelerator && hooks_.accelerator(key)) args->put_Handled(TRUE);
}

Status WebView2View::add_document_start_scripts() {
    // The page must never run without its scripts, so the first navigation waits until the
    // runtime has taken every one of them.
    struct ScriptsOutcome {
        std::size_t left = 0;
        HRESULT result = S_OK;
    };
    // Shared with the handlers because the loop below can return early while earlier scripts are
    // still waiting for their answers.
    auto scripts = std::make_shared<ScriptsOutcome>();
    // The full count is set before the first call. With three scripts it goes 3, 2, 1, 0 as the
    // answers arrive; with none the wait's condition holds from the start.
    scripts->left = config_.document_start_scripts.size();
    for (const auto& script : config_.document_start_scripts) {
        HRESULT result = view_->AddScriptToExecuteOnDocumentCreated(
            widen(top_level_only(script)).c_str(), ScriptAddedHandler::make([scripts](HRESULT outcome, LPCWSTR) {
                                       // A later success does not clear an earlier failure, so one
                                       // refused script is enough to fail the whole step.
                                       if (FAILED(outcome)) scripts->result = outcome;
                                       --scripts->left;
                                       return S_OK;
                                   }).get());
        if (FAILED(result)) return fail("the page scripts could not be added: " + hresult_text(result));
    }
    if (!hooks_.pump([scripts] { return scripts->left == 0; })) return fail("the program is ending");
    if (FAILED(scripts->result)) return fail("the page scripts could not be added: " + hresult_text(scripts->result));
    return ok();
}

Status WebView2View::navigate_first() {
    if (config_.start_offline) {
        // False means the offline page does not retry by itself but waits for the user.
        show_offline_page(false);
        return ok();
    }
    HRESULT result = view_->Navigate(widen(config_.url).c_str());
    if (FAILED(result)) return fail("the page could not be loaded: " + hresult_text(result));
    return ok();
}

void WebView2View::close() {
    if (!attached_) return;
    // Cleared first, so a call that arrives during the teardown finds the view closed and does not
    // touch it.
    attached_ = false;
    stop_timer();
    if (channel_) channel_->detach();
    channel_.reset();
    // The registrations are removed while view_ and controller_ are still held, since each token
    // is valid only on the object that issued it. Close() follows, and the references are dropped
    // last.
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

// Each item becomes the letter of its Ctrl shortcut, given as the key's value, its physical key
// name and its virtual key code. Items without an editing key are ignored.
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
    // Ctrl's bit in the DevTools modifiers field, where Alt is 1, Meta 4 and Shift 8.
    constexpr int kCtrl = 2;
    // A press and its release, in that order. Copy, for example, sends rawKeyDown and then keyUp,
    // both with key c, code KeyC, virtual key 67 and modifiers 2.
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

}  // namespace pelvar
