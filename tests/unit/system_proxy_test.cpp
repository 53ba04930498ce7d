/*
 * Checks how a request's proxy is chosen from three sources: the user's fixed settings, the answer
 * of a proxy script, and the list returned by a resolver. Each function returns a URL with a
 * scheme or no value. The meaning of no value differs: for fixed settings it means a direct
 * connection, while for a resolver's list an empty string means direct and no value means that no
 * entry was usable.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/net/system_proxy.h"

namespace pelvar {
namespace {

struct ProxyCase {
    const char* proxies;
    const char* bypass;
    const char* scheme;
    const char* host;
    ProxyChoice expected;
};

// The user's fixed proxy settings: one proxy for all schemes or one per scheme, and the
// bypass list with its wildcards, "<local>", and loopback going direct unless "<-loopback>".
TEST(SystemProxy, FixedSettingsPickTheProxyOrDirect) {
    // Entries may be separated by semicolons or spaces, and a bare one such as all:3128 serves a
    // scheme that has no entry of its own. A bypass pattern must cover the whole host, so
    // *.pelvar.app does not match pelvar.app.evil.example, and a pattern with a scheme applies to
    // that scheme alone. "<local>" matches names without a dot, so in the last row localhost still
    // goes direct although "<-loopback>" removed the loopback rule.
    const ProxyCase cases[] = {
        {"proxy.corp:8080", "", "https", "releases.pelvar.app", "http://proxy.corp:8080"},
        {"proxy.corp:8080", "", "http", "api.pelvar.app", "http://proxy.corp:8080"},
        {"http=web:80;https=secure:443", "", "https", "releases.pelvar.app", "http://secure:443"},
        {"http=web:80;https=secure:443", "", "http", "api.pelvar.app", "http://web:80"},
        {"HTTPS=secure:443 ftp=f:21", "", "https", "x.example", "http://secure:443"},
        {"ftp=f:21", "", "https", "x.example", std::nullopt},
        {"socks=s:1080;all:3128", "", "https", "x.example", "http://all:3128"},
        {"https=http://secure:443", "", "https", "x.example", "http://secure:443"},
        {"", "", "https", "x.example", std::nullopt},
        {"proxy:1", "*.pelvar.app", "https", "releases.pelvar.app", std::nullopt},
        {"proxy:1", "*.PELVAR.app;other", "https", "Releases.Pelvar.App", std::nullopt},
        {"proxy:1", "*.pelvar.app", "https", "pelvar.app.evil.example", "http://proxy:1"},
        {"proxy:1", "10.*", "http", "10.1.2.3", std::nullopt},
        {"proxy:1", "https://*.intra", "http", "wiki.intra", "http://proxy:1"},
        {"proxy:1", "https://*.intra", "https", "wiki.intra", std::nullopt},
        {"proxy:1", "<local>", "http", "intranet", std::nullopt},
        {"proxy:1", "<local>", "http", "intranet.corp", "http://proxy:1"},
        {"proxy:1", "", "http", "localhost", std::nullopt},
        {"proxy:1", "", "http", "127.0.0.1", std::nullopt},
        {"proxy:1", "", "http", "[::1]", std::nullopt},
        {"proxy:1", "<-loopback>", "http", "127.0.0.1", "http://proxy:1"},
        {"proxy:1", "<local>;<-loopback>", "http", "localhost", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fixed_proxy_for({c.proxies, c.bypass}, c.scheme, c.host), c.expected)
            << c.proxies << " | " << c.bypass << " | " << c.scheme << "://" << c.host;
}

TEST(SystemProxy, ProxyScriptAnswerTakesTheFirstProxy) {
    EXPECT_EQ(first_listed_proxy("proxy:8080; other:80"), "http://proxy:8080");
    EXPECT_EQ(first_listed_proxy(""), std::nullopt);
    EXPECT_EQ(first_listed_proxy("DIRECT"), std::nullopt);
}

// Entries are tried in order and those with an unsupported scheme are skipped, so ftp gives way to
// the socks5 entry after it. Schemes come back in lower case, and plain socks becomes socks5.
TEST(SystemProxy, AResolversAnswerGivesItsFirstEntryLibcurlSpeaks) {
    const struct {
        std::vector<std::string> entries;
        std::optional<std::string> expected;
    } cases[] = {
        {{"direct://"}, ""},
        {{"http://proxy:3128", "direct://"}, "http://proxy:3128"},
        {{"HTTPS://proxy:443"}, "https://proxy:443"},
        {{"socks://proxy:1080"}, "socks5://proxy:1080"},
        {{"socks4a://proxy:1080"}, "socks4a://proxy:1080"},
        {{"ftp://proxy:21", "socks5://proxy:1080"}, "socks5://proxy:1080"},
        {{"ftp://proxy:21", "nonsense"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(first_usable_proxy(c.entries), c.expected) << ::testing::PrintToString(c.entries);
}

}  // namespace
}  // namespace pelvar
