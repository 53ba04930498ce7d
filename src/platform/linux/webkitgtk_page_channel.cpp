/*
 * Carries requests from the page in a WebKitGTK view to the program and brings the answers back.
 * The constructor injects the scripts and registers the message handler; each message then reaches
 * on_script_message, which splits the origin line from the request and calls receive. There the
 * JSON becomes an IpcRequest, the claimed origin is compared with the view's address, and the
 * request goes to hooks_.deliver with a Responder. Answers return through hooks_.post, which
 * carries them to the WebKit reply.
 */
#include "platform/linux/webkitgtk_page_channel.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/linux/glib_ptr.h"
#include "platform/linux/webkitgtk_page_channel_scripts.h"
#include "shell/embedded.h"
#include "shell/page_message.h"
#include "shell/url.h"

namespace pelvar {

namespace {

using ReplyPtr = RefPtr<WebKitScriptMessageReply, webkit_script_message_reply_ref,
                        webkit_script_message_reply_unref>;
using UserScriptPtr = RefPtr<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;

// "scheme://host[:port]" as a page's location.origin spells it.
std::string serialize_origin(const std::string& address) {
    auto parsed = url::parse_absolute(address);
    if (!parsed) return "null";
    // "null" is how a browser spells an opaque origin. A default port is left out as well: https
    // on 443 gives no suffix, on 8443 it gives ":8443".
    auto origin = url::origin_of(*parsed);
    if (origin.opaque) return "null";
    std::string text = origin.scheme + "://" + origin.host;
    auto default_port = url::default_port(origin.scheme);
    if (!default_port || origin.port != *default_port) text += ":" + std::to_string(origin.port);
    return text;
}

// A null world puts the script among the page's own scripts; a named one isolates its variables
// from them. The manager takes its own reference, so ours may go at the end.
void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
    auto script = UserScriptPtr::adopt(
        world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 world, nullptr, nullptr)
              : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

// Returns TRUE on every path, telling WebKit that the reply is answered here or will be later.
// Exceptions stop here because they must not unwind through GLib's C frames.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) noexcept {
    try {
        // Owns the text that the views below point into, so they are valid only until this block
        // ends.
        GCharPtr raw(jsc_value_to_string(value));
        std::span<char> text = raw ? std::span<char>(raw.get(), std::strlen(raw.get())) : std::span<char>();
        // Repaired in the toolkit's own buffer: a payload of many megabytes is not copied.
        replace_lone_surrogate_escapes(text);
        // The relay's reading of the origin, a line break, then the page's request as it wrote it.
        std::string_view message(text.data(), text.size());
        // Only the first break separates: "A\nB\nC" gives origin "A" and request "B\nC".
        auto line_break = message.find('\n');
        if (line_break == std::string_view::npos) {
            webkit_script_message_reply_return_error_message(reply, "invalid request");
            return TRUE;
        }
        static_cast<WebKitPageChannel*>(data)->receive(message.substr(0, line_break), message.substr(line_break + 1),
                                                       reply, jsc_value_get_context(value));
    } catch (...) {
        webkit_script_message_reply_return_error_message(reply, "invalid request");
    }
    return TRUE;
}

}  // namespace

WebKitPageChannel::WebKitPageChannel(WebKitWebView* view, PageChannelHooks hooks,
                                     const std::string& init_script)
    : view_(view), hooks_(std::move(hooks)) {
    auto* manager = webkit_web_view_get_user_content_manager(view_);
    add_script(manager, page_channel::kRelayScript, page_channel::kWorld);
    add_script(manager, page_channel::kPageIpcScript, nullptr);
    // The facilities' own page scripts run in every page, after the IPC object they use.
    std::string shims(embedded::text(embedded::page_shims_script, embedded::page_shims_script_size));
    add_script(manager, shims.c_str(), nullptr);
    if (!init_script.empty()) add_script(manager, init_script.c_str(), nullptr);
    // Registered for the relay's world alone, so page scripts cannot post to the handler directly.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, page_channel::kHandler, page_channel::kWorld);
    // The detail after "::" has to equal kHandler, or the signal never arrives. The callback gets
    // a bare pointer to this object, hence the disconnect in the destructor.
    handler_id_ = g_signal_connect(manager, "script-message-with-reply-received::pelvar",
                                   G_CALLBACK(on_script_message), this);
}

// Reaches the manager through view_, so the view must still exist at this point.
WebKitPageChannel::~WebKitPageChannel() {
    g_signal_handler_disconnect(webkit_web_view_get_user_content_manager(view_), handler_id_);
}

void WebKitPageChannel::receive(std::string_view claimed_origin, std::string_view text,
                                WebKitScriptMessageReply* raw_reply, JSCContext* raw_context) {
    // Held until the answer is back on the event-loop thread; a reply job dropped by a
    // closing loop releases them all the same.
    struct Pending {
        ReplyPtr reply;
        GObjectPtr<JSCContext> context;
    };
    auto pending = std::make_shared<Pending>(
        Pending{ReplyPtr::retain(raw_reply), GObjectPtr<JSCContext>::retain(raw_context)});
    // Copies the post hook instead of capturing this, so an answer can still be sent after the
    // channel is destroyed.
    Responder responder([post = hooks_.post, pending](bool ok, const std::string& payload) {
        post([pending, ok, payload] {
            if (ok) {
                // Success travels as a JSON text in a string, which the page's IPC object parses;
                // a failure becomes the promise's rejection.
                auto result = GObjectPtr<JSCValue>::adopt(
                    jsc_value_new_string(pending->context.get(), payload.c_str()));
                webkit_script_message_reply_return_value(pending->reply.get(), result.get());
            } else {
                webkit_script_message_reply_return_error_message(pending->reply.get(), payload.c_str());
            }
        });
    });

    auto message = read_request_json(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        responder.reject("invalid request");
        return;
    }
    IpcRequest request;
    request.command = message["cmd"].get<std::string>();
    // Optional fields of the wrong type are ignored, not rejected: args of [1,2] leaves
    // request.args at its default.
    if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_boolean())
        request.bytes_payload = bytes->get<bool>();
    if (auto args = message.find("args"); args != message.end() && args->is_object()) request.args = std::move(*args);
    // Null until the view has an address; the string belongs to the view, so it is copied.
    const char* committed = webkit_web_view_get_uri(view_);
    request.origin_url = committed ? committed : "";
    // Runs before the origin check, so the hook also sees requests that are then rejected.
    hooks_.attribute(request);
    // The relay's own reading of the origin must agree with the committed address;
    // otherwise the request came from a document the program does not know.
    if (claimed_origin != serialize_origin(request.origin_url)) {
        responder.reject("Command " + request.command + " not allowed by ACL");
        return;
    }
    hooks_.deliver(std::move(request), std::move(responder));
}

}  // namespace pelvar
