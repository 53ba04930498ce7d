#pragma once

#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace pelvar {

using NavigationHandler = std::function<bool(const std::string& url)>;

// Applies `handler` to the view's top-level navigations until the returned connection is
// disconnected; `handler` must outlive the connection.
unsigned long connect_navigation_policy(WebKitWebView* view, const NavigationHandler* handler);

}  // namespace pelvar
