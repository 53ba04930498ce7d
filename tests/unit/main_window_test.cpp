#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/base/embedded.h"
#include "shell/window/main_window.h"
#include "support/recording_shell.h"

namespace pelvar {
namespace {

TEST(BaseUrl, TrailingSlashesGoAndNothingElseChanges) {
    const std::string builtin = "https://app.pelvar.app";
    struct Row {
        const char* env;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {nullptr, "https://app.pelvar.app"},
        {"http://localhost:5173", "http://localhost:5173"},
        {"https://example.test/app///", "https://example.test/app"},
        {"https://example.test/", "https://example.test"},
        {"", ""},
        {"///", ""},
        {" HTTPS://Example.test ", " HTTPS://Example.test "},
        // Not valid UTF-8: treated as unset.
        {"https://bad.test/\xff", "https://app.pelvar.app"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(base_url_from(row.env, builtin), row.expected) << (row.env ? row.env : "unset");
}

TEST(BaseUrl, BuiltInDefaultIsTheWebAppOrigin) {
    unsetenv("PELVAR_URL");
    EXPECT_EQ(base_url(), "https://app.pelvar.app");
    setenv("PELVAR_URL", "https://example.test/path///", 1);
    EXPECT_EQ(base_url(), "https://example.test/path");
    unsetenv("PELVAR_URL");
}

TEST(DeepLinkScheme, FirstSchemeWhenItIsAStringElsePelvar) {
    using nlohmann::json;
    const std::vector<std::pair<json, std::string>> rows = {
        {json(), "pelvar"},
        {json::object(), "pelvar"},
        {json{{"desktop", json::object()}}, "pelvar"},
        {json{{"desktop", {{"schemes", json::array()}}}}, "pelvar"},
        {json{{"desktop", {{"schemes", "pelvar"}}}}, "pelvar"},
        {json{{"desktop", {{"schemes", {42}}}}}, "pelvar"},
        {json{{"desktop", {{"schemes", {""}}}}}, ""},
        {json{{"desktop", {{"schemes", {"acme", "pelvar"}}}}}, "acme"},
    };
    for (const auto& [settings, expected] : rows)
        EXPECT_EQ(deep_link_scheme_from(settings), expected) << settings.dump();
}

TEST(BridgeScript, CarriesTheSettingsSchemeAndNoPlaceholder) {
    testing::RecordingShell shell;
    std::string stored(embedded::text(embedded::bridge_script, embedded::bridge_script_size));
    ASSERT_NE(stored.find("'__PELVAR_SCHEME__'"), std::string::npos);
    std::string prepared = prepare_bridge_script(stored, deep_link_scheme(shell.app));
    EXPECT_EQ(deep_link_scheme(shell.app), "pelvar");
    EXPECT_EQ(prepared.find("__PELVAR_SCHEME__"), std::string::npos);
    EXPECT_NE(prepared.find("'pelvar'"), std::string::npos);
    EXPECT_EQ(prepare_bridge_script("a__PELVAR_SCHEME__b__PELVAR_SCHEME__", "x'y"), "ax'ybx'y");
}

TEST(AllowNavigation, DecidesEachTargetAndSendsOtherWebOriginsToTheBrowser) {
    setenv("PELVAR_URL", "https://app.pelvar.app/inicio/", 1);
    struct Row {
        std::string target;
        bool allowed;
        bool opened;
    };
    const std::vector<Row> rows = {
        {"about:blank", true, false},
        {"data:text/html,<p>x</p>", true, false},
        {"blob:https://app.pelvar.app/1234", true, false},
        {"https://app.pelvar.app/outra/pagina?x=1", true, false},
        {"https://app.pelvar.app:443/", true, false},
        {"https://APP.pelvar.app/", true, false},
        {"http://app.pelvar.app/", false, true},
        {"https://app.pelvar.app:8443/", false, true},
        {"https://example.test/", false, true},
        {"http://localhost:5173/", false, true},
        {"https://example.test/x?q=%", false, true},
        {"https://app.pelvar.app/x?q=%#%", true, false},
        {"mailto:alguem@example.test", false, false},
        {"pelvar://login?code=1", false, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
    };
    for (const auto& row : rows) {
        testing::RecordingShell shell;
        EXPECT_EQ(allow_navigation(shell.app, row.target), row.allowed) << row.target;
        std::vector<std::string> expected_opened;
        if (row.opened) expected_opened.push_back(row.target);
        EXPECT_EQ(shell.opener->opened, expected_opened) << row.target;
    }
    unsetenv("PELVAR_URL");
}

TEST(AllowNavigation, ABaseThatDoesNotParseAllowsOnlyLocalSchemes) {
    setenv("PELVAR_URL", "", 1);
    testing::RecordingShell shell;
    EXPECT_TRUE(allow_navigation(shell.app, "about:blank"));
    EXPECT_FALSE(allow_navigation(shell.app, "https://app.pelvar.app/"));
    EXPECT_EQ(shell.opener->opened, std::vector<std::string>{"https://app.pelvar.app/"});
    unsetenv("PELVAR_URL");
}

TEST(CreateMainWindow, BuildsTheMainWindowOnThePageAddress) {
    setenv("PELVAR_URL", "http://localhost:5173/app///", 1);
    testing::RecordingShell shell;
    auto window = create_main_window(shell.app);
    ASSERT_TRUE(window.ok());
    auto created = shell.backend->recording_window("main");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->config.url, "http://localhost:5173/app/");
    EXPECT_EQ(created->config.title, "Pelvar");
    EXPECT_EQ(created->config.width, 1280);
    EXPECT_EQ(created->config.height, 820);
    EXPECT_EQ(created->config.min_width, 960);
    EXPECT_EQ(created->config.min_height, 600);
    EXPECT_EQ(created->config.init_script.find("__PELVAR_SCHEME__"), std::string::npos);
    EXPECT_FALSE(create_main_window(shell.app).ok()) << "a second main window is refused";
    unsetenv("PELVAR_URL");
}

// The leaving document's work (a save in slices) ends when the web view puts a new document
// in its place. What the policy is asked about replaces nothing by itself: frames that load
// about:, data: or blob: content, a new window of the app's own origin, an answer that turns
// out to be a download all leave the document where it is.
TEST(CreateMainWindow, ReportsOnlyNewDocumentsAsTheMainWindowsReplacements) {
    setenv("PELVAR_URL", "https://app.pelvar.app", 1);
    testing::RecordingShell shell;
    ASSERT_TRUE(create_main_window(shell.app).ok());
    std::vector<std::string> reported;
    shell.app.listen(kMainWindowDocumentEvent, [&](const std::string& payload) { reported.push_back(payload); });
    const auto& config = shell.backend->recording_window("main")->config;
    const auto& allow = config.navigation_handler;
    const std::vector<std::pair<std::string, bool>> rows = {
        {"about:blank", true},
        {"about:srcdoc", true},
        {"data:text/html,<p>x</p>", true},
        {"blob:https://app.pelvar.app/1234", true},
        {"https://app.pelvar.app/outra", true},
        {"https://example.test/", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& [target, allowed] : rows) EXPECT_EQ(allow(target), allowed) << target;
    EXPECT_TRUE(reported.empty());
    ASSERT_TRUE(config.document_replaced);
    config.document_replaced();
    config.document_replaced();
    EXPECT_EQ(reported, (std::vector<std::string>{"null", "null"}));
    unsetenv("PELVAR_URL");
}

// The address is read as the URL standard reads hosts: an IPv4 short form is the app's own
// origin in its dotted form, an international name starts the window on its ASCII form, and
// an IPv6 address on its compressed form.
TEST(CreateMainWindow, ReadsTheHostOfTheAddressAsTheWebViewDoes) {
    struct Row {
        std::string env;
        std::string page;
        std::string own;
    };
    const std::vector<Row> rows = {
        {"http://127.1:5173", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/outra"},
        {"http://0x7f.1:5173/app", "http://127.0.0.1:5173/app/", "http://127.0.0.1:5173/"},
        {"https://B\xC3\xBC" "cher.example", "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/x"},
        {"http://[0:0::1]:5173/app", "http://[::1]:5173/app/", "http://[::1]:5173/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.env);
        setenv("PELVAR_URL", row.env.c_str(), 1);
        testing::RecordingShell shell;
        ASSERT_TRUE(create_main_window(shell.app).ok());
        EXPECT_EQ(shell.backend->recording_window("main")->config.url, row.page);
        EXPECT_TRUE(allow_navigation(shell.app, row.own));
        EXPECT_TRUE(shell.opener->opened.empty());
    }
    unsetenv("PELVAR_URL");
}

TEST(CreateMainWindowDeathTest, AnAddressThatDoesNotParseEndsTheProcess) {
    EXPECT_EXIT(
        {
            setenv("PELVAR_URL", "", 1);
            testing::RecordingShell shell;
            (void)create_main_window(shell.app);
        },
        ::testing::ExitedWithCode(1), "PELVAR_URL inválida: relative URL without a base");
}

}  // namespace
}  // namespace pelvar
