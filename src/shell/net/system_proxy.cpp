/*
 * Turns proxy settings, script answers and resolver lists into the proxy text libcurl takes. The
 * functions split their text with one shared splitter, except the resolver one, which gets its
 * entries ready split. For fixed settings the bypass list is checked before a proxy is looked for.
 */
#include "shell/net/system_proxy.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "shell/base/glob.h"

namespace pelvar {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Entries separated by ";", "," or blanks, empty ones dropped.
std::vector<std::string_view> entries(std::string_view list) {
    // The views point into `list`, so its text must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Running one step past the end closes the last entry like the others: "a;;b" gives "a" and
    // "b".
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i == list.size() || list[i] == ';' || list[i] == ',' || list[i] == ' ' || list[i] == '\t' ||
            list[i] == '\r' || list[i] == '\n') {
            if (i > start) out.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool is_loopback(std::string_view host) {
    const std::string h = lower(host);
    return h == "localhost" || h.ends_with(".localhost") || h.starts_with("127.") || h == "[::1]";
}

bool bypassed(std::string_view bypass, std::string_view scheme, std::string_view host) {
    bool loopback_through_proxy = false;
    for (std::string_view entry : entries(bypass)) {
        const std::string rule = lower(entry);
        if (rule == "<-loopback>") {
            // Only noted here, since a later rule may still send the host direct.
            loopback_through_proxy = true;
            continue;
        }
        if (rule == "<local>") {
            // The colon test keeps IPv6 hosts such as "[::1]" out, as they have no dot either.
            if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) return true;
            continue;
        }
        // A rule may name the scheme it is for ("https://*.corp.example").
        std::string_view pattern = entry;
        if (auto at = pattern.find("://"); at != std::string_view::npos) {
            // `scheme` arrives in lower case from `fixed_proxy_for`, so only the rule's side is
            // lowered.
            if (lower(pattern.substr(0, at)) != scheme) continue;
            pattern.remove_prefix(at + 3);
        }
        if (glob_matches(lower(pattern), lower(host))) return true;
    }
    return !loopback_through_proxy && is_loopback(host);
}

ProxyChoice as_curl_proxy(std::string_view address) {
    if (address.empty()) return std::nullopt;
    if (address.find("://") != std::string_view::npos) return std::string(address);
    return "http://" + std::string(address);
}

}  // namespace

ProxyChoice fixed_proxy_for(const FixedProxySettings& settings, std::string_view scheme, std::string_view host) {
    if (bypassed(settings.bypass, lower(scheme), host)) return std::nullopt;
    std::string_view for_all;
    for (std::string_view entry : entries(settings.proxies)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (for_all.empty()) for_all = entry;
        } else if (lower(entry.substr(0, equals)) == lower(scheme)) {
            // An empty address, as in "https=", means a direct connection, even when a bare entry
            // exists.
            return as_curl_proxy(entry.substr(equals + 1));
        }
    }
    return as_curl_proxy(for_all);
}

ProxyChoice first_listed_proxy(std::string_view list) {
    const auto listed = entries(list);
    if (listed.empty() || lower(listed.front()) == "direct") return std::nullopt;
    // Only the first entry counts; later ones are not kept as fallbacks.
    return as_curl_proxy(listed.front());
}

std::optional<std::string> first_usable_proxy(const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        const auto colon = entry.find("://");
        if (colon == std::string::npos) continue;
        const std::string scheme = lower(std::string_view(entry).substr(0, colon));
        // "direct" ends the search, so proxies listed after it are ignored.
        if (scheme == "direct") return std::string();
        if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" ||
            scheme == "socks5h")
            return scheme + entry.substr(colon);
        // GIO's generic SOCKS entry: libcurl speaks version 5 to it, as GIO tries first.
        if (scheme == "socks") return "socks5" + entry.substr(colon);
    }
    return std::nullopt;
}

}  // namespace pelvar
