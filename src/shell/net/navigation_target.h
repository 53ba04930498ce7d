#pragma once

#include <string_view>

#include "shell/net/url.h"

namespace pelvar {

// Where a top-level navigation may go. One rule for the whole program: the navigation
// policy, the web-process navigation guard and the load recovery all read targets with it.
enum class NavigationTarget {
    // about:, data:, blob: or the web app's own origin: the main frame loads it.
    web_app,
    // http or https of another origin: the main frame stays, the browser may get it.
    other_web,
    // Any other scheme, or a text that is no URL: the main frame stays, nothing else happens.
    refused,
};

// `web_app`: the web app's origin (an opaque origin when its address does not parse, so
// that nothing counts as the web app's own).
NavigationTarget classify_navigation(std::string_view target, const url::Origin& web_app);

}  // namespace pelvar
