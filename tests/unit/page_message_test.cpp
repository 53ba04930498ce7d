/*
 * Pins down how request text from a page becomes a message, how the reply to it is built, and how
 * the offline page is filled in. `read_page_message` yields a command, arguments and a bytes flag,
 * or nothing at all, and `page_reply` then takes that message back to address the answer. The
 * surrogate helpers and `read_request_json` are also run directly, on JSON text alone. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "shell/page/page_message.h"
#include "shell/window/offline_page.h"

namespace pelvar {
namespace {

TEST(PageMessage, RequestsAreReadAsTheIpcObjectSendsThem) {
    struct Row {
        std::string text;
        // False means the reader returns an empty optional; the remaining fields of such a row are
        // then placeholders that are not compared.
        bool is_message;
        std::optional<std::string> command;
        nlohmann::json args;
        bool bytes;
    };
    const std::vector<Row> rows = {
        {R"({"ipc":"k","id":1,"cmd":"update_state","bytes":false,"args":{}})", true, "update_state",
         nlohmann::json::object(), false},
        {R"({"ipc":"k","id":2,"cmd":"notify","args":{"title":"a","body":"b"}})", true, "notify",
         {{"title", "a"}, {"body", "b"}}, false},
        {R"({"ipc":"k","id":3,"cmd":"save_file","bytes":true,"args":{}})", true, "save_file",
         nlohmann::json::object(), true},
        // Arguments that are not an object read as none, as on the other channel.
        {R"({"ipc":"k","id":4,"cmd":"notify","args":[1,2]})", true, "notify", nlohmann::json::object(), false},
        // A request without a command name is answered "invalid request".
        {R"({"ipc":"k","id":5,"cmd":7})", true, std::nullopt, nlohmann::json::object(), false},
        {R"({"ipc":"k","id":6})", true, std::nullopt, nlohmann::json::object(), false},
        // Not from the IPC object: nothing to answer.
        {R"({"id":1,"cmd":"notify"})", false, std::nullopt, {}, false},
        {R"({"ipc":"k","id":"1","cmd":"notify"})", false, std::nullopt, {}, false},
        {R"("just text")", false, std::nullopt, {}, false},
        {"not json", false, std::nullopt, {}, false},
    };
    for (const auto& row : rows) {
        auto message = read_page_message(row.text);
        // Fatal on purpose: after a mismatch the checks below could dereference an empty optional.
        ASSERT_EQ(message.has_value(), row.is_message) << row.text;
        if (!message) continue;
        EXPECT_EQ(message->command, row.command) << row.text;
        EXPECT_EQ(message->args, row.args) << row.text;
        EXPECT_EQ(message->bytes_payload, row.bytes) << row.text;
    }
}

// JSON.stringify escapes a lone surrogate; the request is read with U+FFFD in its place.
TEST(PageMessage, LoneSurrogateEscapesBecomeReplacementCharacters) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"("a\ud800b")", R"("a\uFFFDb")"},
        {R"("a\uDC00b")", R"("a\uFFFDb")"},
        {R"("\udbff")", R"("\uFFFD")"},
        {R"("\ud800\ud800\udc00")", R"("\uFFFD\ud800\udc00")"},
        {R"("\udc00\ud800")", R"("\uFFFD\uFFFD")"},
        // A pair, another escape, an escaped backslash before "u": all as they were.
        {R"("\ud83d\ude00 \u00e9 \\ud800 \n")", R"("\ud83d\ude00 \u00e9 \\ud800 \n")"},
        {R"("\ud80")", R"("\ud80")"},
    };
    for (const auto& [input, expected] : rows) {
        std::string text = input;
        // Detection has to agree with replacement: true exactly for the rows whose text changes.
        // It runs first because the next call edits `text` in place.
        EXPECT_EQ(has_lone_surrogate_escape(text), input != expected) << input;
        replace_lone_surrogate_escapes(text);
        EXPECT_EQ(text, expected) << input;
    }
    auto message = read_page_message(R"({"ipc":"k","id":1,"cmd":"notify","args":{"title":"a\ud800b"}})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->command, "notify");
    // These three bytes are U+FFFD in UTF-8. The literal is split because `b` is a hex digit and
    // would otherwise be read as part of `\xBD`.
    EXPECT_EQ(message->args["title"], "a\xEF\xBF\xBD" "b");
}

// The moving reader gives what nlohmann's own reader gives, for documents and for failures.
TEST(PageMessage, RequestJsonReadsAsTheLibraryReadsIt) {
    // No expected results are listed, as the library supplies them. The texts include a repeated
    // key, a trailing comma, text after the document and a lone surrogate, which must be accepted
    // or refused exactly as the library does.
    const std::vector<std::string> texts = {
        R"({"cmd":"save_file","args":{"name":"a.txt","data":"Zm9v"},"bytes":false,"n":[1,-2,3.5,null,true,[{}]]})",
        R"({"a":1,"a":{"b":[]}})", R"([])", R"("text")", "42", R"({"k":"\u00e9\ud83d\ude00"})",
        "", "{", R"({"a":1,})", R"({"a":1} x)", R"({"a":"\ud800"})", "not json",
    };
    for (const auto& text : texts) {
        // With exceptions turned off by the last argument, bad input gives a discarded value
        // instead of a throw.
        auto expected = nlohmann::json::parse(text, nullptr, false);
        auto read = read_request_json(text);
        EXPECT_EQ(read.is_discarded(), expected.is_discarded()) << text;
        if (!expected.is_discarded()) {
            EXPECT_EQ(read, expected) << text;
        }
    }
}

TEST(PageMessage, RepliesCarryTheKeyTheValueAsItIsAndFailuresAsText) {
    auto message = read_page_message(R"({"ipc":"doc-1","id":42,"cmd":"update_state"})");
    ASSERT_TRUE(message);
    // The record's own key order survives: the value is spliced in, not re-read.
    EXPECT_EQ(page_reply(*message, true, R"({"version":"0.3.1","status":"idle","latest":null})"),
              R"({"ipc":"doc-1","id":42,"ok":true,"payload":{"version":"0.3.1","status":"idle","latest":null}})");
    // A successful payload must already be JSON text, so `null` arrives as a JSON null and not as
    // a string.
    EXPECT_EQ(page_reply(*message, true, "null"), R"({"ipc":"doc-1","id":42,"ok":true,"payload":null})");
    EXPECT_EQ(page_reply(*message, false, "Command update_state not allowed by ACL"),
              R"({"ipc":"doc-1","id":42,"ok":false,"payload":"Command update_state not allowed by ACL"})");
    // A failure is plain text, so it is quoted and escaped here; unescaped, the quotes and the
    // newline would break the reply.
    EXPECT_EQ(page_reply(*message, false, "a \"quoted\"\nline"),
              R"({"ipc":"doc-1","id":42,"ok":false,"payload":"a \"quoted\"\nline"})");
    // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, so the reply still parses and
    // the page gets its failure.
    EXPECT_EQ(nlohmann::json::parse(page_reply(*message, false, "bad \xff byte"))["payload"], "bad \xEF\xBF\xBD byte");
}

TEST(OfflinePage, NameIsHtmlTextAndAddressCannotLeaveTheScript) {
    const std::string page = "<h1>__PELVAR_PRODUCT_NAME__</h1><script>go(__PELVAR_RETRY_URL__)</script>";
    EXPECT_EQ(fill_offline_page(page, "Pelvar", "https://app.pelvar.app/"),
              R"(<h1>Pelvar</h1><script>go("https://app.pelvar.app/")</script>)");
    EXPECT_EQ(fill_offline_page(page, "A & <B>", "http://x.test/?a=1&b=</script>"),
              R"(<h1>A &amp; &lt;B&gt;</h1><script>go("http://x.test/?a=1\u0026b=\u003c/script\u003e")</script>)");
}

TEST(OfflinePage, TheEmbeddedPageIsPortugueseAndRetriesTheWebApp) {
    const std::string page = offline_page("Pelvar", "https://app.pelvar.app/");
    EXPECT_NE(page.find("Tentar de novo"), std::string::npos);
    EXPECT_NE(page.find("Não foi possível abrir o Pelvar"), std::string::npos);
    EXPECT_NE(page.find(R"(location.replace("https://app.pelvar.app/"))"), std::string::npos);
    // Catches a placeholder with this prefix that was added to the page but is not filled in.
    EXPECT_EQ(page.find("__PELVAR_"), std::string::npos);
}

}  // namespace
}  // namespace pelvar
