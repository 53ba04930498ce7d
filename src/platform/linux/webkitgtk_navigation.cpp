#include "platform/linux/webkitgtk_navigation.h"

#include <webkit2/webkit2.h>

#include <cctype>

namespace pelvar {

namespace {

std::string scheme_of(const std::string& address) {
    auto colon = address.find(':');
    if (colon == std::string::npos) return {};
    std::string scheme = address.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

bool is_web(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

bool decide(const NavigationHandler& handler, WebKitPolicyDecision* decision,
            WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        if (is_web(scheme_of(target)) || handler(target)) return false;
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
        if (!is_web(scheme_of(target)) || handler(target)) return false;
        webkit_policy_decision_ignore(decision);
        return true;
    }
    // New windows are never opened inside the program; the bridge sends them outside.
    webkit_policy_decision_ignore(decision);
    return true;
}

// Top-level navigations cannot be told apart from sub-frame ones when they are asked
// for, so web addresses of other origins are judged when the main frame's response
// arrives; every other scheme is judged at once.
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

}  // namespace

unsigned long connect_navigation_policy(WebKitWebView* view, const NavigationHandler* handler) {
    return g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy),
                            const_cast<NavigationHandler*>(handler));
}

}  // namespace pelvar
