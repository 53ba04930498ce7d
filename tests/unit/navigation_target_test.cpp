#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/net/navigation_target.h"
#include "shell/net/url.h"

namespace pelvar {
namespace {

url::Origin origin_of(const std::string& address) {
    auto parsed = url::parse_absolute(address);
    EXPECT_TRUE(parsed) << address;
    return parsed ? url::origin_of(*parsed) : url::Origin{};
}

constexpr auto kApp = NavigationTarget::web_app;
constexpr auto kOther = NavigationTarget::other_web;
constexpr auto kRefused = NavigationTarget::refused;

// Targets as WebKit hands them to the navigation guard and the policy. Each ends in a path,
// so that the same target with a stray "%" or an odd escape after it must be judged alike:
// an address the engine sends may not slip through because a stricter reading refuses it.
TEST(NavigationTarget, JudgesEveryTargetAlikeWithOrWithoutStrayEscapes) {
    struct Row {
        std::string web_app;
        std::string target;
        NavigationTarget expected;
    };
    const std::string local = "http://localhost:5173/app/";
    const std::vector<Row> rows = {
        {local, "http://localhost:5173/", kApp},
        {local, "http://localhost:5173/outra/pagina?x=1#y", kApp},
        {local, "HTTP://LOCALHOST:5173/", kApp},
        {local, "http://%6cocalhost:5173/", kApp},
        {local, "http://localhost:5173/%2e%2e/x/", kApp},
        {local, "about:blank", kApp},
        {local, "data:text/html,<p>x</p>", kApp},
        {local, "blob:http://localhost:5173/1234", kApp},
        {local, "http://other.example/x", kOther},
        {local, "https://localhost:5173/", kOther},
        {local, "http://localhost/", kOther},
        {local, "http://127.0.0.1:5173/", kOther},
        {local, "http://0x7f.1:5173/", kOther},
        {local, "http://localhost%2eother.example:5173/", kOther},
        {local, "http://localhost:5173@other.example/", kOther},
        {local, "http://other.example\\@localhost:5173/", kOther},
        {local, "http://oth\ter.exa\nmple/", kOther},
        {local, "http://[::1]:5173/", kOther},
        {local, "pelvar://login?code=1/", kRefused},
        {local, "mailto:alguem@example.test/", kRefused},
        {local, "file:///etc/passwd", kRefused},
        {local, "javascript:alert(1)//", kRefused},
        {local, "", kRefused},
        {local, "/relativo/", kRefused},
        {local, "http://a b/", kRefused},
        {local, "http://other.example:99999/", kRefused},
        {local, "http://[::1/", kRefused},
        {local, "http://xn--a.example/", kRefused},
        // International names: the engine sends the ASCII form, the address may be either.
        {"https://b\xC3\xBC" "cher.example", "https://xn--bcher-kva.example/", kApp},
        {"https://xn--bcher-kva.example", "https://B\xC3\x9C" "CHER.example/x", kApp},
        {"https://xn--bcher-kva.example", "https://bucher.example/", kOther},
        {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example\xE3\x80\x82/", kOther},
        // IPv6 hosts compare by address, not by spelling.
        {"http://[0:0::1]:5173", "http://[::1]:5173/", kApp},
        {"http://[::ffff:127.0.0.1]:5173", "http://[::ffff:7f00:1]:5173/", kApp},
        {"http://[::1]:5173", "http://[::2]:5173/", kOther},
    };
    const std::vector<std::string> tails = {"", "%", "?q=%", "x?q=%#%", "#%", "%zz", "%%41?%G0", "?q=%C3", "#a#b%"};
    for (const auto& row : rows) {
        const auto app = origin_of(row.web_app);
        for (const auto& tail : tails) {
            const std::string target = row.target + tail;
            EXPECT_EQ(classify_navigation(target, app), row.expected) << row.web_app << " <- " << target;
        }
    }
}

TEST(NavigationTarget, AnAddressThatDoesNotParseHasNoOwnTargets) {
    const url::Origin opaque;
    EXPECT_EQ(classify_navigation("about:blank", opaque), kApp);
    EXPECT_EQ(classify_navigation("http://localhost:5173/", opaque), kOther);
    EXPECT_EQ(classify_navigation("pelvar://login", opaque), kRefused);
}

}  // namespace
}  // namespace pelvar
