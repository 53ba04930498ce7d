// Runs inside WebKit's web process: stops the top-level document from leaving the web app's
// origin before its request is sent, and tells the program where the page wanted to go.
//
// The program's navigation decisions do not say which frame they are for; here every
// request is seen before it is sent, and the main frame's document request can be told
// from a frame's or a sub-resource's.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "platform/linux/page/web_extension/navigation_guard_protocol.h"
#include "platform/linux/page/web_extension/page_channel_extension.h"
#include "shell/net/navigation_target.h"
#include "shell/net/url.h"

namespace {

using pelvar::NavigationTarget;

// The same document address, whatever fragment either carries.
bool same_address(const char* a, const char* b) {
    if (!a || !b) return false;
    const char* hash_a = std::strchr(a, '#');
    const char* hash_b = std::strchr(b, '#');
    const std::size_t length_a = hash_a ? static_cast<std::size_t>(hash_a - a) : std::strlen(a);
    const std::size_t length_b = hash_b ? static_cast<std::size_t>(hash_b - b) : std::strlen(b);
    return length_a == length_b && std::strncmp(a, b, length_a) == 0;
}

// Opaque, so that nothing is the web app's own, until the program names its address.
pelvar::url::Origin web_app;

// Whether the request loads the main frame's document. WebKit marks navigation requests
// with the fetch metadata the server will see: "document" for the top-level frame,
// "iframe" or "frame" for frames. Where it is missing, the page's address tells: it
// becomes the main frame's provisional address as the load starts, before the request
// is sent, and on a redirect it may still be the address that redirected.
bool is_main_document(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    if (destination) return g_ascii_strcasecmp(destination, "document") == 0;
    const char* main_frame = webkit_web_page_get_uri(page);
    return same_address(webkit_uri_request_get_uri(request), main_frame) ||
           (redirected && same_address(webkit_uri_response_get_uri(redirected), main_frame));
}

// What the main frame's document request may do. The target is read with the program's
// own URL rule, the one its navigation policy applies: an address WebKit sends but that
// rule cannot read is stopped, never let through.
NavigationTarget judge(const char* target) noexcept {
    try {
        return pelvar::classify_navigation(target ? target : "", web_app);
    } catch (...) {
        return NavigationTarget::refused;
    }
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                         gpointer) noexcept {
    if (!is_main_document(page, request, redirected)) return FALSE;
    const char* target = webkit_uri_request_get_uri(request);
    const NavigationTarget verdict = judge(target);
    if (verdict == NavigationTarget::web_app) return FALSE;

    // Only a web address of another origin is the program's to hand on (to the browser).
    if (verdict == NavigationTarget::other_web) {
        auto* message = webkit_user_message_new(pelvar::navigation_guard::kLeftMessage, g_variant_new_string(target));
        webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    }
    // Returning TRUE would empty the request, and WebKit would commit a blank document in
    // place of the app's page. An address no loader serves fails before anything is sent,
    // a form's body included, and the program keeps the page where it was.
    webkit_uri_request_set_uri(request, pelvar::navigation_guard::kStoppedAddress);
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* user_data) {
    // The page channel works whatever the guard finds below.
    pelvar::page_channel_extension::connect();
    auto* data = const_cast<GVariant*>(user_data);
    // Without the web app's address there is nothing to guard: the program's response-time
    // check still keeps other origins out of the window.
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE(pelvar::navigation_guard::kInitType))) return;
    try {
        auto app = pelvar::url::parse_absolute(g_variant_get_string(data, nullptr));
        if (!app) return;
        web_app = pelvar::url::origin_of(*app);
    } catch (...) {
        return;
    }
    if (web_app.opaque) return;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
