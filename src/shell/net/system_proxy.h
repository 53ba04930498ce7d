#pragma once

// Which proxy a request goes through, from the proxy settings of the user's system. The
// reading of the settings is the platform's; the rules that pick a proxy from them are
// plain text functions, tested on any system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelvar {

// A proxy as libcurl takes it ("http://host:port"), or none: a direct connection.
using ProxyChoice = std::optional<std::string>;

// Proxy settings as Windows keeps them for the user (Internet Settings): a list that names
// one proxy for every scheme ("host:port") or one for each ("http=host:port;https=host:port"),
// and a bypass list of host patterns ("<local>;*.corp.example;10.*").
struct FixedProxySettings {
    std::string proxies;
    std::string bypass;
};

// The proxy for a request to `host` (as a URL writes it, IPv6 in brackets) over `scheme`
// ("http", "https"). Loopback hosts go direct unless the bypass list says "<-loopback>", as
// Windows' own clients do; "<local>" is every host name without a dot.
ProxyChoice fixed_proxy_for(const FixedProxySettings& settings, std::string_view scheme, std::string_view host);

// The first proxy of a list that a proxy script (PAC) answered ("proxy:8080; other:80"), or
// none when the list is empty or says DIRECT.
ProxyChoice first_listed_proxy(std::string_view list);

// The first entry of a proxy resolver's answer, in order of preference ("http://proxy:3128",
// "socks://proxy:1080", "direct://", as GIO gives them), that libcurl can use: "" for a
// direct connection, the proxy as libcurl takes it, or nothing when no entry is usable.
std::optional<std::string> first_usable_proxy(const std::vector<std::string>& entries);

// Supplied by the platform: the proxy for `url` under the user's system settings, "" for a
// direct connection, or nothing where the system has no such settings and libcurl's own
// reading of the proxy environment variables stands (Linux).
std::optional<std::string> system_proxy_for(const std::string& url);

}  // namespace pelvar
