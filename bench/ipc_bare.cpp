// The yardstick for bench/ipc: a bare WebKitGTK web view whose page-world script message
// handler answers every message at once with an update record of the program's size, so
// that a round trip costs what the engine itself costs and nothing more.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kRecord =
    R"({"version":"0.3.1","status":"idle","latest":null,"progress":null,"error":null,"downloadUrl":null,"checkedAt":null})";

// The page sees the same call as in the program, with a request of the same shape.
constexpr const char* kPageScript = R"JS(
  (function () {
    var handler = window.webkit.messageHandlers.bare;
    var next = 1;
    window.pelvar = { updates: { state: function () {
      var request = JSON.stringify({ id: next++, cmd: 'update_state', bytes: false, args: {} });
      return handler.postMessage(request).then(function (reply) { return JSON.parse(reply); });
    } } };
  })();
)JS";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) noexcept {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), kRecord);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    g_object_unref(manager);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
