/*
 * Sorts a navigation target by parsing it once, then testing its scheme and its origin in turn.
 */
#include "shell/net/navigation_target.h"

namespace pelvar {

NavigationTarget classify_navigation(std::string_view target, const url::Origin& web_app) {
    auto parsed = url::parse_absolute(target);
    // What the program's parser cannot read, it cannot vouch for.
    if (!parsed) return NavigationTarget::refused;
    const std::string& scheme = parsed->scheme;
    if (scheme == "about" || scheme == "data" || scheme == "blob") return NavigationTarget::web_app;
    // An opaque `web_app` equals no origin, so an https target then falls through to `other_web`.
    if (url::origin_of(*parsed) == web_app) return NavigationTarget::web_app;
    if (scheme == "http" || scheme == "https") return NavigationTarget::other_web;
    return NavigationTarget::refused;
}

}  // namespace pelvar
