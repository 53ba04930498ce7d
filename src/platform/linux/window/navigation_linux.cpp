#include "platform/linux/window/navigation_linux.h"

#include <webkit2/webkit2.h>

#include <cstring>

#include "platform/linux/page/web_extension/navigation_guard_protocol.h"
#include "shell/net/url.h"

namespace pelvar {

namespace {

// A new window the user asked for (a "_blank" link, a window.open from a click) goes to the
// policy as a top-level navigation would; an unasked pop-up opens nothing.
void ask_for_new_window(const NavigationHandler& handler, WebKitNavigationAction* action) {
    if (!webkit_navigation_action_is_user_gesture(action)) return;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && *uri) (void)handler(uri);
}

bool decide(const NavigationHandler& handler, WebKitPolicyDecision* decision,
            WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        if (url::is_web_address(target) || handler(target)) return false;
        webkit_policy_decision_ignore(decision);
        return true;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
            return false;
        auto* response = webkit_response_policy_decision_get_response(response_decision);
        const char* uri = webkit_uri_response_get_uri(response);
        std::string target = uri ? uri : "";
        if (!url::is_web_address(target) || handler(target)) return false;
        webkit_policy_decision_ignore(decision);
        return true;
    }
    // New windows are never opened inside the program; the bridge sends the page's own ones
    // outside, and what a frame of another origin asks for is judged here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        ask_for_new_window(handler, webkit_navigation_policy_decision_get_navigation_action(
                                        WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    webkit_policy_decision_ignore(decision);
    return true;
}

// Top-level navigations cannot be told apart from sub-frame ones when they are asked
// for, so every other scheme (and a web address the program cannot read) is judged at
// once, and web addresses of other origins are stopped by the guard before their request
// is sent, or at the latest when the main frame's response arrives (a guard that is not
// installed, a redirect it did not see).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) noexcept {
    const auto* handler = static_cast<const NavigationHandler*>(data);
    if (!handler || !*handler) return FALSE;
    try {
        return decide(*handler, decision, type) ? TRUE : FALSE;
    } catch (...) {
        // A handler that fails cannot vouch for the target: keep the page where it is.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

// window.open asks for the new view without a new-window decision first. None is given.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) noexcept {
    const auto* handler = static_cast<const NavigationHandler*>(data);
    if (!handler || !*handler) return nullptr;
    try {
        ask_for_new_window(*handler, action);
    } catch (...) {
    }
    return nullptr;
}

// The guard in the web process dropped a top-level request to another origin before it
// was sent; the policy still decides what happens to the address (the browser gets it).
// Should the policy allow it after all, nothing is loaded: loading it would only be
// stopped again.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) noexcept {
    if (std::strcmp(webkit_user_message_get_name(message), navigation_guard::kLeftMessage) != 0) return FALSE;
    const auto* handler = static_cast<const NavigationHandler*>(data);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!handler || !*handler || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
        return TRUE;
    try {
        (void)(*handler)(g_variant_get_string(parameters, nullptr));
    } catch (...) {
    }
    return TRUE;
}

// The main frame's document is replaced when a load commits, a reload of the same address
// too. A move within the document commits nothing, and neither does an answer that became a
// download or a new window the policy was asked about: the page stays.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    const auto* replaced = static_cast<const DocumentHandler*>(data);
    if (event != WEBKIT_LOAD_COMMITTED || !replaced || !*replaced) return;
    try {
        (*replaced)();
    } catch (...) {
    }
}

}  // namespace

WebKitNavigationPolicy::WebKitNavigationPolicy(WebKitWebView* view, const NavigationHandler* handler,
                                               const DocumentHandler* replaced)
    : view_(view) {
    auto* data = const_cast<NavigationHandler*>(handler);
    decisions_ = g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), data);
    guard_messages_ = g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), data);
    new_views_ = g_signal_connect(view_, "create", G_CALLBACK(on_create), data);
    commits_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed),
                                const_cast<DocumentHandler*>(replaced));
}

WebKitNavigationPolicy::~WebKitNavigationPolicy() {
    g_signal_handler_disconnect(view_, decisions_);
    g_signal_handler_disconnect(view_, guard_messages_);
    g_signal_handler_disconnect(view_, new_views_);
    g_signal_handler_disconnect(view_, commits_);
}

}  // namespace pelvar
