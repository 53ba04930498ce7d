// The URL module: whatever it accepts serializes to a text that parses back to the same
// URL; origins, form reading and query appending hold on every accepted URL; an IPv6 host is
// written one way whatever spelling it came in.
#include <arpa/inet.h>

#include "fuzz.h"
#include "shell/base/utf8.h"
#include "shell/net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelvar::url;
    std::string_view text = as_text(data, size);
    auto u = parse_absolute(text);
    if (!u) {
        FUZZ_CHECK(!u.error().empty());
        return 0;
    }
    auto again = parse_absolute(u->href);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again.value() == u.value());
    FUZZ_CHECK(pelvar::is_valid_utf8(u->href));

    if (u->host && u->host->size() > 2 && u->host->front() == '[') {
        const std::string inside = u->host->substr(1, u->host->size() - 2);
        in6_addr address{};
        FUZZ_CHECK(inet_pton(AF_INET6, inside.c_str(), &address) == 1);
        char respelled[INET6_ADDRSTRLEN];
        FUZZ_CHECK(inet_ntop(AF_INET6, &address, respelled, sizeof respelled) != nullptr);
        auto same = parse_absolute(u->scheme + "://[" + respelled + "]/");
        FUZZ_CHECK(same.ok() && same->host == u->host);
    }

    auto origin = origin_of(*u);
    if (!origin.opaque) FUZZ_CHECK(same_origin(*u, *again));
    if (u->query) {
        for (auto& [name, value] : parse_form(*u->query))
            FUZZ_CHECK(pelvar::is_valid_utf8(name) && pelvar::is_valid_utf8(value));
    }
    auto appended = append_query_pair(*u, "code", text.substr(0, 16));
    auto reread = parse_absolute(appended.href);
    FUZZ_CHECK(reread.ok());
    FUZZ_CHECK(reread->fragment == u->fragment);
    FUZZ_CHECK(reread->query == appended.query);
    return 0;
}
