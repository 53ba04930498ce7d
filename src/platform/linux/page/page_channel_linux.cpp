#include "platform/linux/page/page_channel_linux.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/base/glib_ptr.h"
#include "platform/linux/page/page_channel_scripts_linux.h"
#include "platform/linux/page/web_extension/page_channel_protocol.h"
#include "shell/base/embedded.h"
#include "shell/net/url.h"
#include "shell/page/page_message.h"

namespace pelvar {

namespace {

using namespace page_channel_protocol;
using UserScriptPtr = RefPtr<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;

// "scheme://host[:port]" as a page's location.origin spells it.
std::string serialize_origin(const std::string& address) {
    auto parsed = url::parse_absolute(address);
    if (!parsed) return "null";
    auto origin = url::origin_of(*parsed);
    if (origin.opaque) return "null";
    std::string text = origin.scheme + "://" + origin.host;
    auto default_port = url::default_port(origin.scheme);
    if (!default_port || origin.port != *default_port) text += ":" + std::to_string(origin.port);
    return text;
}

void add_script(WebKitUserContentManager* manager, const char* source) {
    auto script = UserScriptPtr::adopt(webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                              nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

void send_reply(WebKitUserMessage* request, bool ok, const char* payload) {
    webkit_user_message_send_reply(request, webkit_user_message_new(kReplyMessage, g_variant_new(kReplyType, ok, payload)));
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) noexcept {
    if (std::strcmp(webkit_user_message_get_name(message), kRequestMessage) != 0) return FALSE;
    try {
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kRequestType))) {
            send_reply(message, false, "invalid request");
            return TRUE;
        }
        const char* frame_address = nullptr;
        const char* request = nullptr;
        g_variant_get(parameters, "(&s&s)", &frame_address, &request);
        std::string text(request);
        replace_lone_surrogate_escapes(std::span<char>(text.data(), text.size()));
        static_cast<WebKitPageChannel*>(data)->receive(frame_address, text, message);
    } catch (...) {
        send_reply(message, false, "invalid request");
    }
    return TRUE;
}

}  // namespace

// Replies answered on the event-loop thread. The first of a turn of the loop goes out at
// once, so a lone request waits for nothing; those answered after it in the same turn (many
// requests in flight) go out together at the start of the next turn, which lets the web
// process take them in one wake-up. A source of the loop marks where a turn starts; it costs
// no turn of its own while nothing waits.
struct PageReplyBatch {
    struct Reply {
        GObjectPtr<WebKitUserMessage> message;
        bool ok;
        std::string payload;
    };
    struct Source {
        GSource base;
        PageReplyBatch* batch;
    };
    std::vector<Reply> queued;
    bool sent_this_turn = false;
    GSource* source = nullptr;

    // Both on the event-loop thread, by the channel, which outlives the source.
    void open() {
        static GSourceFuncs funcs = {prepare, nullptr, dispatch, nullptr, nullptr, nullptr};
        source = g_source_new(&funcs, sizeof(Source));
        reinterpret_cast<Source*>(source)->batch = this;
        // WebKit dispatches the messages it received at this priority.
        g_source_set_priority(source, G_PRIORITY_HIGH_IDLE);
        g_source_attach(source, nullptr);
    }
    void close() {
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
        send_queued();
    }

    void answer(const GObjectPtr<WebKitUserMessage>& message, bool ok, const std::string& payload) {
        if (sent_this_turn && source) {
            queued.push_back(Reply{message, ok, payload});
            return;
        }
        sent_this_turn = true;
        send_reply(message.get(), ok, payload.c_str());
    }

    void send_queued() {
        auto replies = std::move(queued);
        queued.clear();
        for (auto& reply : replies) send_reply(reply.message.get(), reply.ok, reply.payload.c_str());
    }

    static gboolean prepare(GSource* source, gint* timeout) noexcept {
        auto* batch = reinterpret_cast<Source*>(source)->batch;
        *timeout = -1;
        if (!batch->queued.empty()) return TRUE;
        batch->sent_this_turn = false;
        return FALSE;
    }

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) noexcept {
        reinterpret_cast<Source*>(source)->batch->send_queued();
        return G_SOURCE_CONTINUE;
    }
};

WebKitPageChannel::WebKitPageChannel(WebKitWebView* view, PageChannelHooks hooks,
                                     const std::string& init_script)
    : view_(view), hooks_(std::move(hooks)), replies_(std::make_shared<PageReplyBatch>()) {
    auto* manager = webkit_web_view_get_user_content_manager(view_);
    add_script(manager, page_channel::kPageIpcScript);
    // The facilities' own page scripts run in every page, after the IPC object they use.
    std::string shims(embedded::text(embedded::page_shims_script, embedded::page_shims_script_size));
    add_script(manager, shims.c_str());
    if (!init_script.empty()) add_script(manager, init_script.c_str());
    replies_->open();
    handler_id_ = g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
}

WebKitPageChannel::~WebKitPageChannel() {
    g_signal_handler_disconnect(view_, handler_id_);
    replies_->close();
}

void WebKitPageChannel::receive(const std::string& frame_address, std::string_view text,
                                WebKitUserMessage* raw_message) {
    // Held until the answer is back on the event-loop thread; a reply job dropped by a
    // closing loop releases it all the same.
    auto message = GObjectPtr<WebKitUserMessage>::retain(raw_message);
    // An answer given on the event-loop thread (most commands answer at once, inside this
    // call) needs no posted job, which would cost the page another turn of the loop.
    Responder responder([post = hooks_.post, loop = loop_thread_, batch = replies_, message](bool ok,
                                                                                          const std::string& payload) {
        if (std::this_thread::get_id() == loop) return batch->answer(message, ok, payload);
        post([message, ok, payload] { send_reply(message.get(), ok, payload.c_str()); });
    });

    auto json = read_request_json(text);
    if (!json.is_object() || !json.contains("cmd") || !json["cmd"].is_string()) {
        responder.reject("invalid request");
        return;
    }
    IpcRequest request;
    request.command = json["cmd"].get<std::string>();
    if (auto bytes = json.find("bytes"); bytes != json.end() && bytes->is_boolean())
        request.bytes_payload = bytes->get<bool>();
    if (auto args = json.find("args"); args != json.end() && args->is_object()) request.args = std::move(*args);
    const char* committed = webkit_web_view_get_uri(view_);
    request.origin_url = committed ? committed : "";
    hooks_.attribute(request);
    // The web process's own reading of the top-level frame's address must agree with the
    // committed one; otherwise the request came from a document the program does not know.
    if (frame_address != request.origin_url && serialize_origin(frame_address) != serialize_origin(request.origin_url)) {
        responder.reject("Command " + request.command + " not allowed by ACL");
        return;
    }
    hooks_.deliver(std::move(request), std::move(responder));
}

}  // namespace pelvar
