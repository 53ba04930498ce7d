#pragma once

#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace pelvar {

using NavigationHandler = std::function<bool(const std::string& url)>;
using DocumentHandler = std::function<void()>;

// Applies `handler` to the view's top-level navigations while it exists: the engine's
// navigation and response decisions, the new windows the user asks for, and the addresses
// the navigation guard (the web process extension) stopped before their request was sent.
// Tells `replaced` of each new document the main frame commits. Both must outlive it.
class WebKitNavigationPolicy {
public:
    WebKitNavigationPolicy(WebKitWebView* view, const NavigationHandler* handler, const DocumentHandler* replaced);
    // Disconnects, so no decision reaches a handler that is gone.
    ~WebKitNavigationPolicy();
    WebKitNavigationPolicy(const WebKitNavigationPolicy&) = delete;
    WebKitNavigationPolicy& operator=(const WebKitNavigationPolicy&) = delete;

private:
    WebKitWebView* view_;
    unsigned long decisions_ = 0;
    unsigned long guard_messages_ = 0;
    unsigned long new_views_ = 0;
    unsigned long commits_ = 0;
};

}  // namespace pelvar
