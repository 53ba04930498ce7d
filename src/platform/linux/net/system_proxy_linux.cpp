#include <gio/gio.h>

#include <string_view>
#include <vector>

#include "shell/net/system_proxy.h"

namespace pelvar {

// The proxy GIO's resolver names for the address: the desktop's own settings (GNOME's or
// KDE's, a proxy script included), which the web view follows too. Only a resolver that
// reads settings is asked: without one, GIO knows nothing but direct connections, and
// libcurl's own reading of http_proxy, https_proxy and no_proxy stands. Worker threads only:
// a proxy script may take a while to answer.
std::optional<std::string> system_proxy_for(const std::string& url) {
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (!resolver || std::string_view(G_OBJECT_TYPE_NAME(resolver)) == "GDummyProxyResolver") return std::nullopt;
    GError* error = nullptr;
    gchar** answer = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
    if (!answer) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::vector<std::string> entries;
    for (gchar** entry = answer; *entry; ++entry) entries.emplace_back(*entry);
    g_strfreev(answer);
    return first_usable_proxy(entries);
}

}  // namespace pelvar
