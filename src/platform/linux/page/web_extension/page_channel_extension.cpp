// Runs inside WebKit's web process: carries the page's requests to the program and its
// replies back, for the top-level frame only.
//
// The function lives in the page's own world, so a request costs one message each way and
// no relay. The origin the program checks is read here from the frame, never from the page.
#include "platform/linux/page/web_extension/page_channel_extension.h"

#include <webkit2/webkit-web-extension.h>

#include "platform/linux/page/web_extension/page_channel_protocol.h"

namespace pelvar::page_channel_extension {

namespace {

using namespace pelvar::page_channel_protocol;

// Settles the page's promise: called with whether the command succeeded and its JSON result
// or failure text. One function per request, held until the program answers.
void settle(JSCValue* settler, bool ok, const char* text) noexcept {
    JSCValue* result = jsc_value_function_call(settler, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, text, G_TYPE_NONE);
    if (result) g_object_unref(result);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    auto* settler = static_cast<JSCValue*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!reply) {
        // The program went away, or closed the page, before it answered.
        settle(settler, false, error ? error->message : "invalid request");
        if (error) g_error_free(error);
    } else {
        GVariant* parameters = webkit_user_message_get_parameters(reply);
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kReplyType))) {
            gboolean ok = FALSE;
            const char* text = nullptr;
            g_variant_get(parameters, "(b&s)", &ok, &text);
            settle(settler, ok, text);
        } else {
            settle(settler, false, "invalid request");
        }
        g_object_unref(reply);
    }
    g_object_unref(settler);
}

// The top-level frame whose page world holds the function. The frame is kept for as long as
// the function lives; the page outlives every script of its frames.
struct Sender {
    WebKitWebPage* page;
    WebKitFrame* frame;
};

void forget_sender(gpointer data) noexcept {
    auto* sender = static_cast<Sender*>(data);
    g_object_unref(sender->frame);
    delete sender;
}

// The page calls it with its request text and the function that settles its promise; the
// engine hands the texts over as strings of their own, so no page value is wrapped for them.
// A large text argument may come apart, with the text that ends the request after it (both
// null otherwise): the request is then the three joined, built here so that the page makes
// no copy of it. Absent texts are null, never undefined: a value the engine must turn into an
// object first, and cannot, costs it an error with a symbolized stack on every call.
void send(const char* text, JSCValue* settler, const char* apart, const char* end, gpointer data) noexcept {
    if (!text || !jsc_value_is_function(settler)) return;
    const auto* sender = static_cast<const Sender*>(data);
    const char* address = webkit_frame_get_uri(sender->frame);
    // The engine frees its strings when this returns; the variant takes a copy of its own.
    char* request = apart && end ? g_strconcat(text, apart, end, nullptr) : g_strdup(text);
    auto* message = webkit_user_message_new(
        kRequestMessage, g_variant_new("(s@s)", address ? address : "", g_variant_new_take_string(request)));
    webkit_web_page_send_message_to_view(sender->page, message, nullptr, on_reply, g_object_ref(settler));
}

// Sub-frames get nothing: their requests have no way to the program.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* sender = new Sender{page, WEBKIT_FRAME(g_object_ref(frame))};
    JSCValue* function = jsc_value_new_function(context, kFunctionName, G_CALLBACK(send), sender, forget_sender,
                                                G_TYPE_NONE, 4, G_TYPE_STRING, JSC_TYPE_VALUE, G_TYPE_STRING,
                                                G_TYPE_STRING);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_set_property(global, kFunctionName, function);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(context);
}

}  // namespace

void connect() noexcept {
    // The page's own world only: isolated worlds have no use for it.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}

}  // namespace pelvar::page_channel_extension
