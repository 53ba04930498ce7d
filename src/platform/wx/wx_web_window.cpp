/*
 * Runs one wxWidgets frame holding a WebKitGTK web view and connects the page to the program.
 * build() creates the frame, installs the scripts and signal handlers and then loads the page.
 * Page messages arrive in on_script_message, are checked against the view's address and go to the
 * backend, whose answer travels back through a posted job; navigations are judged in
 * on_decide_policy. Most later operations are queued through on_loop, which drops them once the
 * window is gone. When the frame is destroyed, the handlers are disconnected and the pointers
 * cleared before the backend forgets the window.
 */
#include "platform/wx/wx_web_window.h"

#include <webkit2/webkit2.h>
#include <wx/aboutdlg.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include <nlohmann/json.hpp>

#include "platform/wx/gobject_ptr.h"
#include "platform/wx/page_channel_scripts.h"
#include "platform/wx/wx_backend.h"
#include "platform/wx/wx_menu_bar.h"
#include "shell/embedded.h"
#include "shell/settings.h"
#include "shell/url.h"

namespace pelvar {

namespace {

// "scheme://host[:port]" as a page's location.origin spells it.
std::string serialize_origin(const std::string& address) {
    // An address that does not parse and an opaque origin both give "null", the text a browser
    // uses for an origin without scheme and host.
    auto parsed = url::parse_absolute(address);
    if (!parsed) return "null";
    auto origin = url::origin_of(*parsed);
    if (origin.opaque) return "null";
    std::string text = origin.scheme + "://" + origin.host;
    auto default_port = url::default_port(origin.scheme);
    if (!default_port || origin.port != *default_port) text += ":" + std::to_string(origin.port);
    return text;
}

// Returns the text before the first colon in lower case, so "HTTPS:" and "https:" compare equal.
// An address without a colon gives an empty string.
std::string scheme_of(const std::string& address) {
    auto colon = address.find(':');
    if (colon == std::string::npos) return {};
    std::string scheme = address.substr(0, colon);
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

// Top-level navigations cannot be told apart from sub-frame ones when they are asked
// for, so web addresses of other origins are judged when the main frame's response
// arrives; every other scheme is judged at once.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<WxWebWindow*>(data);
    const auto& handler = window->config().navigation_handler;
    // FALSE leaves the decision to WebKit's default handling; TRUE says that it has been made
    // here. Without a handler nothing is judged.
    if (!handler) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        std::string scheme = scheme_of(target);
        // Web addresses pass here without asking the handler and are judged in the response branch
        // below, where the main frame can be recognised.
        if (scheme == "http" || scheme == "https") return FALSE;
        if (handler(target)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Sub-frame documents and resources such as images and scripts are let through; only the
        // page's own top-level document is put to the handler.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
            return FALSE;
        auto* response = webkit_response_policy_decision_get_response(response_decision);
        const char* uri = webkit_uri_response_get_uri(response);
        std::string target = uri ? uri : "";
        std::string scheme = scheme_of(target);
        // Other schemes were already put to the handler as navigation actions, so asking again
        // here would judge them twice.
        if (scheme != "http" && scheme != "https") return FALSE;
        if (handler(target)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // New windows are never opened inside the program; the bridge sends them outside.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// What is needed to answer one page message after the signal handler has returned: a counted
// reference to the reply, and the script context in which the result value is made.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    GObjectPtr<JSCContext> context;
};

// Turns one page message into an IpcRequest. TRUE tells WebKit that the message is taken and that
// the reply may come later, so the rejected paths return it too, after answering through the
// responder.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<WxWebWindow*>(data);
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);

    // The answer can come after this handler has returned, so the reply needs a reference of its
    // own. The posted job below releases it once the answer is given.
    webkit_script_message_reply_ref(reply);
    // The context is borrowed from the value, which need not outlive this signal, so it is
    // retained for building the result later.
    auto pending = std::make_shared<PendingReply>(
        PendingReply{reply, GObjectPtr<JSCContext>::retain(jsc_value_get_context(value))});
    WxBackend* backend = &window->backend();
    std::weak_ptr<WxWebWindow> weak = window->shared_from_this();
    Responder responder([backend, pending](bool ok, const std::string& payload) {
        // The WebKit and script objects are touched in the posted job and not in the responder's
        // caller, so the responder itself only copies the outcome.
        backend->post([pending, ok, payload] {
            if (ok) {
                auto* result = jsc_value_new_string(pending->context.get(), payload.c_str());
                webkit_script_message_reply_return_value(pending->reply, result);
                // WebKit keeps what it needs of the value, so the reference made by
                // jsc_value_new_string is given back here.
                g_object_unref(result);
            } else {
                webkit_script_message_reply_return_error_message(pending->reply, payload.c_str());
            }
            webkit_script_message_reply_unref(pending->reply);
        });
    });

    // With exceptions switched off, malformed text gives a discarded value, which is not an object
    // and so fails the next test like any other invalid request.
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        responder.reject("invalid request");
        return TRUE;
    }
    IpcRequest request;
    request.command = message["cmd"].get<std::string>();
    request.bytes_payload = message.value("bytes", false);
    // Arguments that are absent or not an object leave request.args at its default; the request is
    // still delivered.
    if (message.contains("args") && message["args"].is_object()) request.args = message["args"];
    request.window_label = window->label();
    request.webview_label = window->label();
    // The origin address comes from the web view and not from the message, so the page's own text
    // does not decide it.
    const char* committed = webkit_web_view_get_uri(window->native_view());
    request.origin_url = committed ? committed : "";
    request.window = window->shared_from_this();
    // The relay's own reading of the origin must agree with the committed address;
    // otherwise the request came from a document the program does not know.
    std::string claimed = message.value("origin", std::string());
    // A message without an origin is refused as well: the claimed text is then empty, while
    // serialize_origin returns at least "null".
    if (claimed != serialize_origin(request.origin_url)) {
        responder.reject("Command " + request.command + " not allowed by ACL");
        return TRUE;
    }
    backend->deliver_request(std::move(request), std::move(responder));
    return TRUE;
}

// Adds a script that runs in the top frame before the document's own content. A world name puts it
// in that isolated script world; null puts it in the page's own world, where page code can see
// what it defines.
void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 world, nullptr, nullptr)
              : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager holds its own reference to the script, so the one from its creation is released.
    webkit_user_script_unref(script);
}

wxIcon default_icon() {
    const auto& icon = embedded_settings().default_icon;
    // The pixels must be exactly four bytes each: a 32 by 32 icon needs 4096. Any other size gives
    // an empty icon, which keeps the loop below within the array.
    if (icon.width <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width * icon.height * 4))
        return wxIcon();
    wxImage image(icon.width, icon.height);
    // The image has no alpha channel until this call, and SetAlpha needs one.
    image.InitAlpha();
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x) {
            // Rows are stored one after another. In an icon 32 wide, the pixel at x 5, y 2 starts
            // at byte (2 * 32 + 5) * 4 = 276, followed by its green, blue and alpha bytes.
            const auto* px = &icon.rgba[static_cast<std::size_t>((y * icon.width + x) * 4)];
            image.SetRGB(x, y, px[0], px[1], px[2]);
            image.SetAlpha(x, y, px[3]);
        }
    wxIcon result;
    result.CopyFromBitmap(wxBitmap(image));
    return result;
}

}  // namespace

WxWebWindow::WxWebWindow(WxBackend& backend, WindowConfig config)
    : backend_(backend), config_(std::move(config)) {}

WxWebWindow::~WxWebWindow() = default;

// Creates the native window; the constructor only stores its arguments. Scripts and signal
// handlers are installed before LoadURL, so the first document already has them.
Status WxWebWindow::build() {
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault))
        return fail("the system web view could not be found");
    frame_ = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(config_.title));
    frame_->SetIcon(default_icon());
    rebuild_menu_bar();
    web_view_ = wxWebView::New(frame_, wxID_ANY, wxWebViewDefaultURLStr);
    if (!web_view_) {
        frame_->Destroy();
        // Cleared so that later code does not take the destroyed frame for a living one;
        // rebuild_menu_bar(), for one, tests this pointer.
        frame_ = nullptr;
        return fail("the web view could not be created");
    }
    native_ = static_cast<WebKitWebView*>(web_view_->GetNativeBackend());

    auto* manager = webkit_web_view_get_user_content_manager(native_);
    // The relay goes into its own script world, the same one in which the message handler is
    // registered below. The page's IPC script goes into the page's world.
    add_script(manager, page_channel::kRelayScript, page_channel::kWorld);
    add_script(manager, page_channel::kPageIpcScript, nullptr);
    // The facilities' own page scripts run in every page, after the IPC object they use.
    std::string shims(embedded::text(embedded::page_shims_script, embedded::page_shims_script_size));
    add_script(manager, shims.c_str(), nullptr);
    // The configured script comes last and so can use everything the scripts above have set up.
    if (!config_.init_script.empty()) add_script(manager, config_.init_script.c_str(), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, page_channel::kHandler, page_channel::kWorld);
    g_signal_connect(manager, "script-message-with-reply-received::pelvar",
                     G_CALLBACK(on_script_message), this);
    g_signal_connect(native_, "decide-policy", G_CALLBACK(on_decide_policy), this);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(web_view_, 1, wxEXPAND);
    frame_->SetSizer(sizer);
    frame_->SetClientSize(config_.width, config_.height);
    frame_->SetMinClientSize(wxSize(config_.min_width, config_.min_height));
    frame_->Bind(wxEVT_MENU, [this](wxCommandEvent& event) { handle_menu_command(this, event); });
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
        // Destroy events of child windows travel up to the frame as well; only the frame's own
        // event ends this window.
        if (event.GetEventObject() == frame_) frame_destroyed();
        event.Skip();
    });
    frame_->Show();
    web_view_->LoadURL(wxString::FromUTF8(config_.url));
    return ok();
}

void WxWebWindow::frame_destroyed() {
    // Disconnect handlers so no callback reaches this object after the view is gone.
    if (native_) {
        // Both objects were given this window as handler data in build(), so both have to be
        // disconnected, and while native_ is still set.
        g_signal_handlers_disconnect_by_data(native_, this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(native_), this);
    }
    frame_ = nullptr;
    web_view_ = nullptr;
    native_ = nullptr;
    // Comes last: the pointers are already null when the backend drops the window, and this object
    // is not used after the call.
    backend_.forget_window(config_.label);
}

void WxWebWindow::rebuild_menu_bar() {
    if (!frame_) return;
    auto* old = frame_->GetMenuBar();
    frame_->SetMenuBar(build_wx_menu_bar(backend_));
    // The frame no longer owns a menu bar once another has replaced it, so the old one is deleted
    // here. On the first call there is none, and deleting null does nothing.
    delete old;
}

// Queues a job for this window. The weak pointer lets the window go while the job waits, and
// alive() is tested when the job runs, so a job for a closed window is dropped silently. Methods
// built on this return ok() once the job is queued, which does not tell whether it ran or
// succeeded.
void WxWebWindow::on_loop(std::function<void(WxWebWindow&)> job) {
    std::weak_ptr<WxWebWindow> weak = shared_from_this();
    backend_.post([weak, job = std::move(job)] {
        auto self = weak.lock();
        if (self && self->alive()) job(*self);
    });
}

Status WxWebWindow::load_url(const std::string& url) {
    on_loop([url](WxWebWindow& w) { w.web_view_->LoadURL(wxString::FromUTF8(url)); });
    return ok();
}

Status WxWebWindow::eval(const std::string& script) {
    on_loop([script](WxWebWindow& w) {
        // The null world runs the script in the page's own world, and without a callback its
        // result and errors are discarded. The length is passed explicitly, so the text need not
        // end at the first null byte.
        webkit_web_view_evaluate_javascript(w.native_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
    return ok();
}

Status WxWebWindow::set_zoom(double factor) {
    on_loop([factor](WxWebWindow& w) { webkit_web_view_set_zoom_level(w.native_, factor); });
    return ok();
}

Status WxWebWindow::unminimize() {
    on_loop([](WxWebWindow& w) { w.frame_->Iconize(false); });
    return ok();
}

Status WxWebWindow::focus() {
    on_loop([](WxWebWindow& w) {
        // The window is brought to the front first, then the keyboard focus goes to the page
        // inside it.
        w.frame_->Raise();
        w.web_view_->SetFocus();
    });
    return ok();
}

Result<bool> WxWebWindow::has_focus() {
    // Reads the frame directly because the caller needs the answer at once and a queued job could
    // not return it. The test comes first since frame_ is null after the window is destroyed.
    if (!alive()) return fail("window is gone");
    return frame_->IsActive();
}

Status WxWebWindow::request_attention() {
    on_loop([](WxWebWindow& w) { w.frame_->RequestUserAttention(wxUSER_ATTENTION_INFO); });
    return ok();
}

}  // namespace pelvar
