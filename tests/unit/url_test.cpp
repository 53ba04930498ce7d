/*
 * Pins down the URL module that navigation and redeem addresses depend on: parsing and
 * normalizing, origin comparison, form encoding, query appending, UTF-8 repair and the test for
 * web addresses. Nearly all of it is table driven, with parse_absolute as the common entry whose
 * result feeds origin_of, same_origin and append_query_pair. Besides fixed examples, one test
 * combines small pieces into many texts and requires each accepted href to parse back to an equal
 * URL. Another checks IPv6 output against the system's inet_pton. The tests share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "shell/base/utf8.h"
#include "shell/net/url.h"

namespace pelvar::url {
namespace {

struct ParseCase {
    std::string input;
    std::string href;
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

TEST(Url, ParsesAbsoluteUrls) {
    const std::vector<ParseCase> cases = {
        {"https://app.pelvar.app", "https://app.pelvar.app/", "https", "app.pelvar.app", {}, "/", {}, {}},
        {"HTTPS://App.Pelvar.APP:443/a?b=1#c", "https://app.pelvar.app/a?b=1#c", "https",
         "app.pelvar.app", {}, "/a", "b=1", "c"},
        {"http://localhost:5173/x/", "http://localhost:5173/x/", "http", "localhost", 5173, "/x/", {}, {}},
        {"pelvar://LOGIN?code=1", "pelvar://LOGIN?code=1", "pelvar", "LOGIN", {}, "", "code=1", {}},
        {"PELVAR://login/any/path?code=x", "pelvar://login/any/path?code=x", "pelvar", "login", {},
         "/any/path", "code=x", {}},
        {"pelvar:login?code=1", "pelvar:login?code=1", "pelvar", {}, {}, "login", "code=1", {}},
        {"pelvar://login#code=1", "pelvar://login#code=1", "pelvar", "login", {}, "", {}, "code=1"},
        {"about:blank", "about:blank", "about", {}, {}, "blank", {}, {}},
        {"mailto:a@b.c", "mailto:a@b.c", "mailto", {}, {}, "a@b.c", {}, {}},
        {"http://[::1]:8080/", "http://[::1]:8080/", "http", "[::1]", 8080, "/", {}, {}},
        {"https:app.pelvar.app", "https://app.pelvar.app/", "https", "app.pelvar.app", {}, "/", {}, {}},
        {"  http://a/b c\t\n", "http://a/b%20c", "http", "a", {}, "/b%20c", {}, {}},
        {"http://a/?q=x y|z#f#g", "http://a/?q=x%20y%7Cz#f%23g", "http", "a", {}, "/", "q=x%20y%7Cz",
         "f%23g"},
        {"http://a/?", "http://a/?", "http", "a", {}, "/", "", {}},
        {"file:///tmp/x", "file:///tmp/x", "file", "", {}, "/tmp/x", {}, {}},
        // An empty port is no port; a colon inside the user part is no port either.
        {"https://app.pelvar.app:/x", "https://app.pelvar.app/x", "https", "app.pelvar.app", {}, "/x", {}, {}},
        {"pelvar://u:p@login:12?code=1", "pelvar://u:p@login:12?code=1", "pelvar", "login", 12, "", "code=1", {}},
        {"http://[::1]:/", "http://[::1]/", "http", "[::1]", {}, "/", {}, {}},
        // Credentials as the standard writes them: none when empty, no ":" before an empty password.
        {"http://@h/", "http://h/", "http", "h", {}, "/", {}, {}},
        {"http://u:@h/", "http://u@h/", "http", "h", {}, "/", {}, {}},
        {"http://:p@h/", "http://:p@h/", "http", "h", {}, "/", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = parse_absolute(c.input);
        // Stops before the pointer accesses below, which need a parsed value, and prints the
        // parser's reason.
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->href, c.href);
        EXPECT_EQ(parsed->scheme, c.scheme);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->path, c.path);
        EXPECT_EQ(parsed->query, c.query);
        EXPECT_EQ(parsed->fragment, c.fragment);
    }
}

// Hosts of special schemes as the URL standard reads them; "" for a refused URL.
TEST(Url, ReadsHostsAsTheUrlStandardDoes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://127.1:5173/", "http://127.0.0.1:5173/"},
        {"http://127.0.0.1/", "http://127.0.0.1/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://0x7F.0.0.1/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://192.168.257/", "http://192.168.1.1/"},
        {"http://1.2.3.4./", "http://1.2.3.4/"},
        {"http://0x/", "http://0.0.0.0/"},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://4294967296/", ""},
        {"http://256.0.0.1/", ""},
        {"http://1.2.3.4.5/", ""},
        {"http://1.2.3.08/", ""},
        {"http://example.0x1g/", "http://example.0x1g/"},
        {"http://example.1/", ""},
        {"http://1.example/", "http://1.example/"},
        {"http://EXAMPLE.test/", "http://example.test/"},
        {"http://ex%41mple.test/", "http://example.test/"},
        {"http://b\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example/"},
        {"http://B\xC3\x9C" "CHER.example/", "http://xn--bcher-kva.example/"},
        {"http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/"},
        {"http://XN--BCHER-KVA.example/", "http://xn--bcher-kva.example/"},
        {"http://\xE4\xBE\x8B\xE3\x81\x88\xE3\x80\x82test/", "http://xn--r8jz45g.test/"},
        {"http://xn--a.example/", ""},
        {"http://a%00b/", ""},
        {"http://a%20b/", ""},
        {"http://a%25b/", ""},
        {"http://a|b/", ""},
        {"http://a<b/", ""},
        {"http://%zz/", ""},
        {"http://a\x01b/", ""},
        {"https://[::1]/", "https://[::1]/"},
        // IPv6 addresses in the standard's compressed form.
        {"http://[0:0::1]:5173/app", "http://[::1]:5173/app"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[0:0:0:0:0:0:0:0]/", "http://[::]/"},
        {"http://[2001:DB8:0:0:0:0:0:0001]/", "http://[2001:db8::1]/"},
        {"http://[2001:db8:0:1:0:0:0:1]/", "http://[2001:db8:0:1::1]/"},
        {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
        {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},
        {"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]/"},
        {"http://[1::]/", "http://[1::]/"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
        {"http://[::FFFF:7F00:0001]/", "http://[::ffff:7f00:1]/"},
        {"http://[::1.2.3.4]/", "http://[::102:304]/"},
        {"http://[v1.x]/", ""},
        {"http://[fe80::1%25eth0]/", ""},
        {"http://[::1::2]/", ""},
        {"pelvar://[0::1]/x", "pelvar://[::1]/x"},
        {"pelvar://[v1.x]/x", ""},
        // Only special schemes read hosts: another scheme's host stays as written.
        {"pelvar://B\xC3\xBC/x", ""},
        {"pelvar://127.1/x", "pelvar://127.1/x"},
    };
    for (const auto& [input, href] : cases) {
        SCOPED_TRACE(input);
        auto parsed = parse_absolute(input);
        // A refusal maps to "", which no accepted URL can produce because its href holds at least
        // a scheme.
        EXPECT_EQ(parsed ? parsed->href : "", href);
    }
}

TEST(Url, RefusesWhatIsNoAbsoluteUrl) {
    // The wording of each error is fixed here, so changing a message in the parser means changing
    // this table. Without a valid scheme the text counts as relative: "app.pelvar.app/x" has no
    // colon, and "1http:" starts with a digit. The port 99999 consists of digits but exceeds
    // 65535.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "relative URL without a base"},
        {"/", "relative URL without a base"},
        {"/api/desktop/redeem", "relative URL without a base"},
        {"app.pelvar.app/x", "relative URL without a base"},
        {"1http://a/", "relative URL without a base"},
        {"http://", "empty host"},
        {"http://a:99999/", "invalid port number"},
        // The authority runs to the first "/", "?" or "#"; its port is digits or nothing.
        {"https://app.pelvar.app:x/", "invalid port number"},
        {"https://app.pelvar.app:443x/", "invalid port number"},
        {"https://app.pelvar.app:x", "invalid port number"},
        {"pelvar://login:1:/?code=1", "invalid port number"},
        {"pelvar://login:x?code=1", "invalid port number"},
        {"pelvar://u@login:-1#f", "invalid port number"},
        {"http://[::1]:x/", "invalid port number"},
        {"http://[::1]x/", "invalid URL: the authority does not end where the path begins"},
        // A "@" or a port needs a host, whatever the scheme.
        {"pelvar://:1/", "empty host"},
        {"pelvar://u@/x", "empty host"},
        {"pelvar://u:p@", "empty host"},
    };
    for (const auto& [input, error] : cases) {
        SCOPED_TRACE(input);
        auto parsed = parse_absolute(input);
        // error() is meaningful only on a failed parse, so the check comes before the comparison.
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), error);
    }
    // Here only the presence of a message is required, not its wording.
    auto bad = parse_absolute("http://a b/");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
}

// Whatever is accepted serializes to a text that parses back to the same URL. The inputs
// are every combination of small pieces, chosen where the lenient reading and the strict
// grammar underneath could part ways.
TEST(Url, HrefParsesBackToTheSameUrl) {
    // Covers schemes with web-style hosts, the app's own scheme, file and blob, plus a name using
    // each punctuation character a scheme may contain.
    const std::vector<std::string> schemes = {"https:", "HTTP:", "pelvar:", "file:", "blob:", "x-y.z+1:"};
    // Missing, surplus and backslashed slashes decide whether the next piece is read as an
    // authority or as part of the path.
    const std::vector<std::string> middles = {"", "//", "///", "/", "\\\\", "//\\", " //"};
    // Ports sit at the edges: empty, 0, the https default, a leading zero, and 65536, one past the
    // largest. Some pieces end the authority early, such as "h?", which turns the following path
    // into query text.
    const std::vector<std::string> authorities = {
        "", "h", "APP.Pelvar.app", "h:", "h:0", "h:443", "h:080", "h:65536", "h:x", "h:1:", "u@h", "u:p@h:1",
        "@h", "u@", "[::1]", "[::1]:8", "[v1.x]", "[0:0::1]", "[::FFFF:1.2.3.4]:8", "h%41", "a b", "h\t",
        "h?", "h#", ":1"};
    // Dot segments, stray percent signs and a path opening with "//" are spellings that could
    // change meaning once written out and read again.
    const std::vector<std::string> paths = {"", "/", "/a/../b", "x/", ":/", "/a b", "/%", "/%zz", "/%41",
                                            "/\\x", "//d", "/|^`{}", "/\xC3\xA7", "/\x7F"};
    // "?" and "#" alone give a part that is empty but present, and that distinction has to survive
    // the round trip.
    const std::vector<std::string> tails = {"", "?", "?a=1&b", "?q#f", "#", "#a#b", "?x y", "#\x01"};
    // The nested loops below make 6 * 7 * 25 * 14 * 8 = 117600 texts.
    std::size_t accepted = 0, total = 0;
    auto check = [&](const std::string& text) {
        ++total;
        auto u = parse_absolute(text);
        // Refusal is a legitimate outcome, so such texts count in total but not in accepted.
        if (!u) return;
        ++accepted;
        auto again = parse_absolute(u->href);
        // ASSERT returns from the lambda only, so one bad text is reported and the loops carry on.
        // It also requires the lambda to return void.
        ASSERT_TRUE(again) << text << " -> " << u->href << ": " << again.error();
        // Compares the whole URL and not only href, so a part that moved from path to host, for
        // example, would be noticed.
        EXPECT_EQ(*again, *u) << text << " -> " << u->href << " -> " << again->href;
    };
    for (auto& scheme : schemes)
        for (auto& middle : middles)
            for (auto& authority : authorities)
                for (auto& path : paths)
                    for (auto& tail : tails) check(scheme + middle + authority + path + tail);
    // Both outcomes occur, so the property is not held by refusing everything.
    EXPECT_GT(accepted, total / 4);
    // At least one text must be refused, otherwise the pieces would not reach the parser's limits.
    EXPECT_LT(accepted, total);
}

// Every spelling of one IPv6 address gives one host, and that host is the same address.
TEST(Url, WritesEachIpv6AddressOneWay) {
    // The first spelling in each group is the expected output form; the others vary in letter
    // case, leading zeros, the place of "::" and a dotted tail.
    const std::vector<std::vector<std::string>> spellings = {
        {"::1", "0:0::1", "0:0:0:0:0:0:0:1", "0000:0000::0001", "::0:1", "::0.0.0.1"},
        {"::", "0::0", "0:0:0:0:0:0:0:0", "::0.0.0.0"},
        {"::ffff:7f00:1", "::ffff:127.0.0.1", "0:0:0:0:0:FFFF:127.0.0.1", "::FFFF:7F00:0001"},
        {"2001:db8::1:0:0:1", "2001:DB8:0:0:1:0:0:1", "2001:db8:0:0:1::1"},
        {"fe80::", "FE80:0:0:0:0:0:0:0", "fe80::0.0.0.0"},
    };
    for (const auto& group : spellings) {
        std::string first;
        for (const auto& spelling : group) {
            SCOPED_TRACE(spelling);
            auto parsed = parse_absolute("https://[" + spelling + "]:8443/");
            // The port 8443 is not the https default, and the brackets keep it apart from the
            // colons of the address.
            ASSERT_TRUE(parsed) << parsed.error();
            ASSERT_TRUE(parsed->host);
            // The group's first result becomes the reference for the remaining spellings.
            if (first.empty()) first = *parsed->host;
            EXPECT_EQ(*parsed->host, first);
            // "read" takes the address as spelled in the input, "written" the one the parser
            // wrote.
            in6_addr written{}, read{};
            ASSERT_EQ(inet_pton(AF_INET6, spelling.c_str(), &read), 1);
            // inet_pton takes no brackets, so the first and last characters are cut off.
            ASSERT_EQ(inet_pton(AF_INET6, first.substr(1, first.size() - 2).c_str(), &written), 1);
            // Compares the 16 address bytes, which shows that normalizing changed the spelling and
            // not the address.
            EXPECT_EQ(std::memcmp(&written, &read, sizeof read), 0) << first;
        }
        // Equality within the group could also hold for a wrong form, so the result is matched
        // with the expected one as well.
        EXPECT_EQ(first, "[" + group.front() + "]");
    }
}

TEST(Url, ComparesOrigins) {
    struct Case {
        std::string a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"https://app.pelvar.app/", "https://app.pelvar.app/other?x#y", true},
        {"https://app.pelvar.app/", "https://APP.pelvar.app:443/", true},
        {"http://localhost:5173/", "http://localhost:5173/a", true},
        {"http://example.com/", "http://example.com:80/", true},
        {"ws://h/", "ws://h:80/", true},
        {"wss://h/", "wss://h:443/", true},
        {"ftp://h/", "ftp://h:21/", true},
        {"https://app.pelvar.app/", "http://app.pelvar.app/", false},
        {"https://app.pelvar.app/", "https://app.pelvar.app:8443/", false},
        {"https://app.pelvar.app/", "https://evil.app/", false},
        {"pelvar://login", "pelvar://login", false},
        {"about:blank", "about:blank", false},
        {"file:///a", "file:///a", false},
        {"blob:https://app.pelvar.app/1234", "https://app.pelvar.app/", true},
        {"blob:pelvar://x/1", "pelvar://x/1", false},
        {"http://[0:0::1]:5173/app", "http://[::1]:5173/", true},
        {"http://[::1]:5173/", "http://[::2]:5173/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        auto a = parse_absolute(c.a);
        auto b = parse_absolute(c.b);
        // Both must have parsed before they are dereferenced below.
        ASSERT_TRUE(a && b);
        EXPECT_EQ(same_origin(*a, *b), c.same);
    }
    auto origin = origin_of(*parse_absolute("https://app.pelvar.app/x"));
    EXPECT_FALSE(origin.opaque);
    // The parsed URL carries no port here, so the origin has to supply the default itself.
    EXPECT_EQ(origin.port, 443);
    auto opaque = origin_of(*parse_absolute("pelvar://login"));
    EXPECT_TRUE(opaque.opaque);
    // An opaque origin is not even equal to itself, so code must not use == to recognise the same
    // object.
    EXPECT_FALSE(opaque == opaque);
}

TEST(Url, WritesFormUrlencoded) {
    // Letters, digits and "*-._" stay, a space becomes "+", and other bytes become % with
    // uppercase hex. Encoding goes by bytes, so "ç" gives two escapes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "abc"},
        {"a b&c", "a+b%26c"},
        {"*-._", "*-._"},
        {"~!'()+=/?#%", "%7E%21%27%28%29%2B%3D%2F%3F%23%25"},
        {"ç", "%C3%A7"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(form_urlencode(input), expected) << input;
}

TEST(Url, ReadsFormUrlencoded) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Pairs keep their order and duplicates, leaving the choice to the caller. Empty pieces
    // between "&" are skipped, and the first "=" splits, so "c=d=e" yields the value "d=e". A
    // malformed escape such as "%zz" stays as text, and decoded bytes that are not UTF-8 become
    // U+FFFD.
    const std::vector<std::pair<std::string, Pairs>> cases = {
        {"x=1&code=a+b%21&code=zzz", {{"x", "1"}, {"code", "a b!"}, {"code", "zzz"}}},
        {"&&a&=b&c=d=e&", {{"a", ""}, {"", "b"}, {"c", "d=e"}}},
        {"c%6fde=%", {{"code", "%"}}},
        {"k=%C3%A7%zz", {{"k", "ç%zz"}}},
        {"k=%FF%C3", {{"k", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {"", {}},
    };
    for (const auto& [query, pairs] : cases) EXPECT_EQ(parse_form(query), pairs) << query;
}

TEST(Url, ReplacesInvalidUtf8) {
    const std::string r = "\xEF\xBF\xBD";
    // A truncated but plausible start counts as one error: E2 82 gives one U+FFFD. Bytes that
    // cannot begin or continue a sequence count singly, so C0 AF gives two, the surrogate ED A0 80
    // three, and F4 90 80 80, beyond U+10FFFF, four.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE2\x82", r},
        {"\xE2\x82" "A", r + "A"},
        {"\xC0\xAF", r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(to_valid_utf8(input), expected);
}

TEST(Url, AppendsAQueryPair) {
    // The pair goes before any fragment. "&" is added only after a non-empty query, so a bare "?"
    // is followed directly by "code=".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://app.pelvar.app/api/desktop/redeem", "https://app.pelvar.app/api/desktop/redeem?code=a+b%26c"},
        {"http://h/r?", "http://h/r?code=a+b%26c"},
        {"http://h/r?x=1", "http://h/r?x=1&code=a+b%26c"},
        {"http://h/r#frag", "http://h/r?code=a+b%26c#frag"},
        {"http://h/r?x=1#frag", "http://h/r?x=1&code=a+b%26c#frag"},
    };
    for (const auto& [base, expected] : cases) {
        auto appended = append_query_pair(*parse_absolute(base), "code", "a b&c");
        EXPECT_EQ(appended.href, expected);
        // Parsing the new href again shows that the query and fragment fields were updated
        // together with the text.
        auto reparsed = parse_absolute(appended.href);
        ASSERT_TRUE(reparsed);
        EXPECT_EQ(reparsed->query, appended.query);
        EXPECT_EQ(reparsed->fragment, appended.fragment);
    }
}

// Addresses the engines load as web documents. The scheme is read as the URL standard reads
// it (any case, after outer blanks, "http:" with the slashes left out), and the rest must be an
// address the navigation policy can read, with a host.
TEST(Url, TellsWebAddresses) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://app.pelvar.app/", true},
        {"http://localhost:5173/x?y#z", true},
        {"HTTPS://App.Pelvar.App/", true},
        {"Http://a/", true},
        {"http:app.pelvar.app/x", true},
        {"  https://a/\n", true},
        {"http://[::1]:8080/", true},
        {"http:", false},
        {"https://", false},
        {"http:///", false},
        {"http://a b/", false},
        {"http://a:99999/", false},
        {"https", false},
        {"", false},
        {"httpx://a/", false},
        {"ws://a/", false},
        {"ftp://a/", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
        {"data:text/html,http://a/", false},
        {"blob:https://a/1234", false},
        {"javascript:location='http://a/'", false},
        {"pelvar://login?code=1", false},
        {"/http://a/", false},
    };
    for (const auto& [text, web] : cases) EXPECT_EQ(is_web_address(text), web) << text;
}

}  // namespace
}  // namespace pelvar::url
