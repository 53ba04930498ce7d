/*
 * Follows a sign-in link from the command line to the code inside it. A launch's arguments are
 * reduced to at most one link, a second instance packs its directory and arguments into one text
 * for the running instance, and LinkDelivery either keeps the link as current or passes it to a
 * listener. Further tables cover the texts shown when sign-in or a hand-off fails, the base
 * address for API calls, and HTTP status texts. LinkDelivery is the one object here that keeps
 * state between calls, so the order of calls matters in its test.
 */
#include <gtest/gtest.h>

#include "shell/app/settings.h"
#include "shell/links/handoff.h"
#include "shell/links/link_delivery.h"
#include "shell/net/http_status.h"
#include "signin/link_reception.h"
#include "signin/redeem.h"

namespace pelvar::signin {
namespace {

TEST(SignInLink, AcceptsOnlySignInLinksOfTheScheme) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"pelvar://login?code=abc", "abc"},
        {"pelvar://login/?x=1&code=a+b%21&code=zzz", "a b!"},
        {"pelvar://login?code=", ""},
        {"pelvar://login?code", ""},
        {"pelvar://login/any/path?code=x", "x"},
        {"pelvar://user:pw@login:99/p?code=x#frag", "x"},
        {"PELVAR://login?code=x", "x"},
        {"pelvar://login?c%6Fde=%FFok", "\xEF\xBF\xBDok"},
        {"pelvar://login?codes=1", std::nullopt},
        {"pelvar://login#code=1", std::nullopt},
        // A port that is not digits makes the link no URL at all.
        {"pelvar://login:1:/?code=1", std::nullopt},
        {"pelvar://login:x?code=1", std::nullopt},
        {"pelvar://login?#code=1", std::nullopt},
        {"pelvar://other?code=1", std::nullopt},
        {"pelvar://LOGIN?code=1", std::nullopt},
        {"pelvar:login?code=1", std::nullopt},
        {"other://login?code=1", std::nullopt},
        {"https://login?code=1", std::nullopt},
        {"login?code=1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [link, code] : cases) EXPECT_EQ(sign_in_code(link, "pelvar"), code) << link;
    // The scheme comes from the caller, so the link refused above is accepted when its own scheme
    // is passed.
    EXPECT_EQ(sign_in_code("other://login?code=1", "other"), "1");
}

TEST(SignInFailure, TheDialogTextIsValidUtf8) {
    const std::string lead = "Não consegui entrar com o código: ";
    // The literal with \xF3 is split in two because a hex escape takes in every hex digit after
    // it, and the d of "digo" is one. Each invalid byte becomes its own three-byte U+FFFD. In the
    // first row at the bound, the two-byte ç would straddle the limit, so it is dropped whole and
    // an ellipsis marks the cut. A reason of exactly the limit is kept whole, without an ellipsis.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HTTP 404 Not Found", lead + "HTTP 404 Not Found"},
        {"código inválido", lead + "código inválido"},
        {"c\xF3" "digo \xFF\xFE", lead + "c\xEF\xBF\xBD" "digo \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", lead},
        // Cut at the bound, never inside a character.
        {std::string(kDialogReasonLimit - 1, 'a') + "ção", lead + std::string(kDialogReasonLimit - 1, 'a') + "…"},
        {std::string(kDialogReasonLimit, 'a'), lead + std::string(kDialogReasonLimit, 'a')},
    };
    for (const auto& [reason, text] : cases) EXPECT_EQ(failure_message(reason), text) << reason;
}

// A link counts only when there are exactly two arguments, the program and the URL, so an extra
// option on either side of it gives none. The scheme is matched without regard to case, but the
// text is returned as it was given. This check is wider than sign_in_code: pelvar:anything passes
// here although it has no login host.
TEST(LaunchArguments, OneAbsoluteUrlOfAConfiguredSchemeAfterTheProgram) {
    const std::vector<std::string> schemes = {"pelvar", "pelvar-dev"};
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> cases = {
        {{"/usr/bin/pelvar", "pelvar://login?code=ok"}, "pelvar://login?code=ok"},
        {{"/usr/bin/pelvar", "PELVAR://login?code=ok"}, "pelvar://login?code=ok"},
        {{"/usr/bin/pelvar", "pelvar-dev://x"}, "pelvar-dev://x"},
        {{"/usr/bin/pelvar", "pelvar:anything"}, "pelvar:anything"},
        {{"/usr/bin/pelvar"}, std::nullopt},
        {{}, std::nullopt},
        {{"/usr/bin/pelvar", "pelvar://login?code=ok", "--x"}, std::nullopt},
        {{"/usr/bin/pelvar", "--x", "pelvar://login?code=ok"}, std::nullopt},
        {{"/usr/bin/pelvar", "https://app.pelvar.app/"}, std::nullopt},
        {{"/usr/bin/pelvar", "not a url"}, std::nullopt},
        {{"/usr/bin/pelvar", ""}, std::nullopt},
    };
    for (const auto& [args, link] : cases) EXPECT_EQ(link_from_arguments(args, schemes), link);
}

// Settings of the wrong shape give fewer schemes instead of an error: a non-string item is
// skipped, and a plain string, a missing key or a null document gives an empty list.
TEST(LaunchArguments, SchemesComeFromTheDeepLinkSettings) {
    using nlohmann::json;
    const std::vector<std::pair<json, std::vector<std::string>>> cases = {
        {json::parse(R"({"desktop":{"schemes":["pelvar","x"]}})"), {"pelvar", "x"}},
        {json::parse(R"({"desktop":{"schemes":["a",1,"b"]}})"), {"a", "b"}},
        {json::parse(R"({"desktop":{"schemes":"pelvar"}})"), {}},
        {json::parse(R"({"desktop":{}})"), {}},
        {json(), {}},
    };
    for (const auto& [settings, schemes] : cases) EXPECT_EQ(deep_link_schemes(settings), schemes);
}

// Appends the terminator as a char. The string literal "\0" would be read as empty text and add
// nothing.
std::string with_nul(const std::string& text) { return text + '\0'; }

// The text is the directory and the arguments joined with "|" and closed by one NUL. The separator
// is not escaped, which is why each row states the parsed result apart from the input. An empty
// last argument survives as the empty field after the final "|".
TEST(HandOff, RoundTrips) {
    struct Case {
        std::string cwd;
        std::vector<std::string> args;
        std::string text;
        HandOff parsed;
    };
    const std::vector<Case> cases = {
        {"/home/u", {"/usr/bin/pelvar", "pelvar://login?code=ok"},
         with_nul("/home/u|/usr/bin/pelvar|pelvar://login?code=ok"),
         {"/home/u", {"/usr/bin/pelvar", "pelvar://login?code=ok"}}},
        {"/", {"/usr/bin/pelvar"}, with_nul("/|/usr/bin/pelvar"), {"/", {"/usr/bin/pelvar"}}},
        // A "|" inside a link splits it, so the running instance sees two arguments.
        {"/d", {"/p", "pelvar://login?code=a|b"}, with_nul("/d|/p|pelvar://login?code=a|b"),
         {"/d", {"/p", "pelvar://login?code=a", "b"}}},
        {"/ç", {"/p", ""}, with_nul("/ç|/p|"), {"/ç", {"/p", ""}}},
    };
    for (const auto& c : cases) {
        std::string text = make_handoff(c.cwd, c.args);
        EXPECT_EQ(text, c.text);
        HandOff parsed = parse_handoff(text);
        EXPECT_EQ(parsed.cwd, c.parsed.cwd);
        EXPECT_EQ(parsed.args, c.parsed.args);
    }
}

TEST(HandOff, ReadsUpToTheFirstNulAndRepairsUtf8) {
    // The length is given because building the string from the literal alone would stop at the
    // embedded NUL. It counts 8 bytes before the NUL, the NUL itself, and 9 after it.
    HandOff parsed = parse_handoff(std::string("/d\xFF|/p|x\0ignored|y", 18));
    EXPECT_EQ(parsed.cwd, "/d\xEF\xBF\xBD");
    EXPECT_EQ(parsed.args, (std::vector<std::string>{"/p", "x"}));
    // Empty text gives no arguments at all, not one empty argument.
    HandOff empty = parse_handoff("");
    EXPECT_EQ(empty.cwd, "");
    EXPECT_TRUE(empty.args.empty());
}

TEST(LinkDelivery, ALinkHandedOverBeforeTheListenerBecomesTheCurrentLink) {
    using Args = std::vector<std::string>;
    const Args own = {"/p", "pelvar://login?code=own"};
    LinkDelivery delivery({"pelvar"});
    // With nothing handed over yet, the caller's own arguments supply the link.
    EXPECT_EQ(delivery.launch_links(own), Args{"pelvar://login?code=own"});
    EXPECT_EQ(delivery.launch_links({"/p"}), Args{});

    // The first instance is still starting: no listener yet. The last link wins; arguments
    // without one change nothing.
    delivery.offer_arguments({"/p", "pelvar://login?code=first"});
    delivery.offer_arguments({"/p", "pelvar://login?code=second"});
    delivery.offer_arguments({"/p", "--no-link"});
    // The link handed over last takes precedence over the one in the caller's own arguments.
    EXPECT_EQ(delivery.launch_links(own), Args{"pelvar://login?code=second"});

    // Once listening, a hand-off goes to the listener and leaves the current link alone.
    std::vector<Args> delivered;
    delivery.set_listener([&](Args links) { delivered.push_back(std::move(links)); });
    delivery.offer_arguments({"/p", "pelvar://login?code=third"});
    // The list holds only the third link, so setting the listener did not replay the second one.
    // It is checked straight after the offer, so the listener must run inside offer_arguments.
    EXPECT_EQ(delivered, std::vector<Args>{{"pelvar://login?code=third"}});
    EXPECT_EQ(delivery.launch_links(own), Args{"pelvar://login?code=second"});
}

// The longer message is chosen by the same rule as a launch link: two arguments, the second a URL
// of a configured scheme. With --extra added, the launch carries no link, so none is reported as
// lost.
TEST(HandOff, AnUnansweredLaunchSaysWhetherItsLinkWasLost) {
    const std::string without_link = "Pelvar: a instância aberta não respondeu.\n";
    const std::string link_lost = "Pelvar: a instância aberta não respondeu; o link não foi entregue.\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"/p", "pelvar://login?code=x"}, link_lost},
        {{"/p", "pelvar:anything"}, link_lost},
        {{"/p"}, without_link},
        {{"/p", "pelvar://login?code=x", "--extra"}, without_link},
        {{"/p", "https://app.pelvar.app/"}, without_link},
    };
    for (const auto& [args, message] : cases)
        EXPECT_EQ(unanswered_handoff_message("Pelvar", args, {"pelvar"}), message) << args.back();
}

TEST(ApiBase, EnvironmentOrWebAppBaseWithoutTrailingSlashes) {
    struct Case {
        // A pointer, so that null can stand for an unset variable and differ from one set to empty
        // text.
        const char* env;
        std::string base;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {nullptr, "https://app.pelvar.app", "https://app.pelvar.app"},
        {"http://127.0.0.1:8000", "https://app.pelvar.app", "http://127.0.0.1:8000"},
        {"http://127.0.0.1:8000//", "https://app.pelvar.app", "http://127.0.0.1:8000"},
        {"http://h/base/", "https://app.pelvar.app", "http://h/base"},
        {"", "https://app.pelvar.app", ""},
        {"///", "https://app.pelvar.app", ""},
        {"http://h/\xFF", "https://app.pelvar.app", "https://app.pelvar.app"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(api_base_url_from(c.env, c.base), c.expected) << (c.env ? c.env : "(unset)");
}

// A code without a standard phrase gets a fixed placeholder, so 299 does not borrow the phrase of
// 200.
TEST(HttpStatus, ThreeDigitsAndTheStandardPhrase) {
    const std::vector<std::pair<long, std::string>> cases = {
        {200, "200 OK"},
        {404, "404 Not Found"},
        {500, "500 Internal Server Error"},
        {401, "401 Unauthorized"},
        {299, "299 <unknown status code>"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(http_status_text(code), text);
}

}  // namespace
}  // namespace pelvar::signin
