/*
 * Checks who may call which command. The pattern and glob tests cover the matching of addresses
 * and labels; the table tests then load permissions and grants and put requests through
 * check_access. A request is judged by its command, origin, window label and local flag together,
 * and the tests vary these one at a time around a granted case.
 */
#include <gtest/gtest.h>

#include "bridge/access_rules.h"
#include "bridge/url_pattern.h"
#include "shell/app/settings.h"

namespace pelvar::bridge {
namespace {

TEST(UrlPattern, MatchesSchemeHostPortAndPath) {
    struct Case {
        std::string pattern, url;
        bool matches;
    };
    // Scheme and host ignore case, a missing path counts as the root, and a missing port means the
    // scheme's default, so 443 matches an https address without one. The host is compared whole:
    // extra labels after it, or the same name inside the path, do not match. An address with a
    // user name is refused even when its host is right.
    const Case cases[] = {
        {"https://app.pelvar.app/*", "https://app.pelvar.app/", true},
        {"https://app.pelvar.app/*", "https://app.pelvar.app", true},
        {"https://app.pelvar.app/*", "https://app.pelvar.app/x/y?q=1#f", true},
        {"https://app.pelvar.app/*", "https://APP.Pelvar.app:443/x", true},
        {"https://app.pelvar.app/*", "HTTPS://app.pelvar.app/x", true},
        {"https://app.pelvar.app/*", "http://app.pelvar.app/", false},
        {"https://app.pelvar.app/*", "https://app.pelvar.app:444/", false},
        {"https://app.pelvar.app/*", "https://app.pelvar.app.evil.example/", false},
        {"https://app.pelvar.app/*", "https://evil.example/app.pelvar.app/", false},
        {"https://app.pelvar.app/*", "https://user@app.pelvar.app/", false},
        {"https://app.pelvar.app/*", "not a url", false},
        {"https://app.pelvar.app:443/*", "https://app.pelvar.app/", true},
        {"http://localhost:5173/*", "http://localhost:5173/", true},
        {"http://localhost:5173/*", "http://localhost:5173/a/b.html", true},
        {"http://localhost:5173/*", "http://localhost/", false},
        {"http://localhost:5173/*", "http://localhost:5174/", false},
        {"http://localhost:5173/*", "http://127.0.0.1:5173/", false},
        {"http://localhost:5173/*", "https://localhost:5173/", false},
        {"http://localhost:5173/app/*", "http://localhost:5173/app/x", true},
        {"http://localhost:5173/app/*", "http://localhost:5173/other", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " vs " + c.url);
        auto pattern = parse_url_pattern(c.pattern);
        // Ends the test here on failure, because the next line dereferences the result.
        ASSERT_TRUE(pattern.ok()) << pattern.error();
        EXPECT_EQ(url_pattern_matches(*pattern, c.url), c.matches);
    }
}

TEST(UrlPattern, RefusesMalformedPatterns) {
    // In order: no scheme, no host, a port above 65535, and a port that is not a number.
    for (const char* text : {"app.pelvar.app/*", "https:///*", "https://host:99999/*", "https://host:x/*"})
        EXPECT_FALSE(parse_url_pattern(text).ok()) << text;
}

// A glob must cover the whole label and respects case. The star also matches nothing at all, as
// the last check shows.
TEST(Glob, MatchesLabels) {
    EXPECT_TRUE(glob_matches("main", "main"));
    EXPECT_FALSE(glob_matches("main", "main2"));
    EXPECT_FALSE(glob_matches("main", "Main"));
    EXPECT_TRUE(glob_matches("ma*", "main"));
    EXPECT_TRUE(glob_matches("m?in", "main"));
    EXPECT_TRUE(glob_matches("*", ""));
}

// Gives the window and its webview the same label, so a test that changes the window changes both.
// The defaults describe a remote page in the main window.
IpcRequest request(std::string command, std::string origin, std::string window = "main", bool local = false) {
    IpcRequest r;
    r.command = std::move(command);
    r.origin_url = std::move(origin);
    r.window_label = window;
    r.webview_label = window;
    r.local = local;
    return r;
}

// The places are the web app's host, the development server on localhost port 5173, and local
// content, each in the main window only.
TEST(AccessRules, EmbeddedTableGrantsThePageCommandsToThreePlaces) {
    const Settings& settings = embedded_settings();
    auto table = load_access_table(settings.access, settings.frontend_url);
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_TRUE(table->denied.empty());
    // Changes whenever the embedded table gains or loses a granted command, so such an edit has to
    // be made here too.
    EXPECT_EQ(table->allowed.size(), 8u);

    struct Case {
        IpcRequest request;
        bool granted;
    };
    // The fourth row is granted by the local flag, since its origin matches no remote pattern. The
    // rows with window "other" show that neither a right origin nor local content is enough in
    // another window. The last three fail on the command itself: names respect case, and facility
    // commands are not granted to pages.
    const Case cases[] = {
        {request("update_state", "https://app.pelvar.app/x"), true},
        {request("save_file", "https://app.pelvar.app/"), true},
        {request("notify", "http://localhost:5173/"), true},
        {request("open_external", "about:blank", "main", true), true},
        {request("update_state", "http://app.pelvar.app/"), false},
        {request("update_state", "https://app.pelvar.app:444/"), false},
        {request("update_state", "https://evil.example/"), false},
        {request("update_state", "http://127.0.0.1:5173/"), false},
        {request("update_state", "http://localhost:5174/"), false},
        {request("update_state", "https://app.pelvar.app/", "other"), false},
        {request("update_state", "", "other", true), false},
        {request("Notify", "https://app.pelvar.app/"), false},
        {request("plugin:dialog|confirm", "https://app.pelvar.app/"), false},
        {request("plugin:notification|notify", "http://localhost:5173/"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.command + " from " + c.request.origin_url + " in " + c.request.window_label);
        auto decision = check_access(*table, c.request);
        EXPECT_EQ(decision.ok(), c.granted);
        // The error is read only for refusals, as a granted decision holds none. Its text names
        // the command alone, not the origin or window that caused the refusal.
        if (!c.granted) {
            EXPECT_EQ(decision.error(), "Command " + c.request.command + " not allowed by ACL");
        }
    }
}

TEST(AccessRules, WebAppHostComesFromTheFrontendAddress) {
    // Same table, another frontend address: the grant moves to the new host and the usual one
    // loses it.
    auto table = load_access_table(embedded_settings().access, "https://other.example/");
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_TRUE(check_access(*table, request("attention", "https://other.example/a")).ok());
    EXPECT_FALSE(check_access(*table, request("attention", "https://app.pelvar.app/a")).ok());
}

TEST(AccessRules, DenyWinsAndMalformedTablesAreErrors) {
    // One grant carries both permissions for the same command, window and origin, so only the
    // precedence of deny can explain the refusal.
    auto access = nlohmann::json::parse(R"({
        "permissions": {"allow-notify": {"allow": ["notify"]}, "deny-notify": {"deny": ["notify"]}},
        "grants": [{"permissions": ["allow-notify", "deny-notify"], "windows": ["main"],
                    "contexts": [{"remote": "http://localhost:5173/*"}]}]})");
    auto table = load_access_table(access, "https://app.pelvar.app/");
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_FALSE(check_access(*table, request("notify", "http://localhost:5173/")).ok());

    // In order: a grant naming an undefined permission, a remote pattern without a scheme, and
    // grants that are not a list. Each must fail on loading rather than yield a table with fewer
    // rules.
    for (const char* bad : {R"({"grants": [{"permissions": ["nope"], "contexts": []}]})",
                            R"({"grants": [{"permissions": [], "contexts": [{"remote": "bad"}]}]})",
                            R"({"grants": 3})"})
        EXPECT_FALSE(load_access_table(nlohmann::json::parse(bad), "https://app.pelvar.app/").ok()) << bad;
}

// Being catalogued is not being granted: the dialog command is known here, yet the embedded table
// refuses it to pages.
TEST(AccessRules, CatalogueNamesFacilityCommands) {
    const auto& access = embedded_settings().access;
    EXPECT_TRUE(is_catalogued_command(access, "plugin:dialog|confirm"));
    EXPECT_TRUE(is_catalogued_command(access, "save_file"));
    EXPECT_FALSE(is_catalogued_command(access, "Notify"));
}

}  // namespace
}  // namespace pelvar::bridge
