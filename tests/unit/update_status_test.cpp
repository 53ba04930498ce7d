/*
 * Exercises the update status record from its JSON text to its delivery in the window. Table tests
 * pin the exact serialization and the conversion of system clocks to Unix milliseconds. The
 * fixture then runs set_update_status on a recording shell, where one change should yield an
 * application event and, if the main window exists, one script call with the same JSON. The
 * fixture registers the Updates state and its listener before a test touches the status, and
 * pushes from another thread are read in the window only after the backend is pumped.
 */
#include <gtest/gtest.h>

#include "support/recording_shell.h"
#include "shell/desktop/clock.h"
#include "shell/app/platform.h"
#include "updates/update_status.h"

namespace pelvar {
namespace {

TEST(UpdateStatusJson, FixedKeysNullsAndEscapes) {
    struct Row {
        // The text is compared byte for byte, so key order and the explicit nulls are part of what
        // is checked.
        UpdateStatus status;
        std::string json;
    };
    // Fields are filled by position: version, status, latest, progress, error, download URL, check
    // time. Reordering the struct would shift these values.
    UpdateStatus full{"0.3.1", "downloading", "0.3.2", 42u, std::nullopt, std::nullopt, 1765800000123ull};
    // The space after \x01 ends the hex escape; an "a" directly behind it would be read as another
    // hex digit.
    UpdateStatus escaped{"0.3.1", "error", std::nullopt, std::nullopt,
                         std::string("falhou \"aqui\"\nlinha\\fim\x01 ação"), std::nullopt, std::nullopt};
    UpdateStatus controls{"0.3.1", "error", std::nullopt, std::nullopt, std::string("\b\f\r\t\x1f\x7f/"),
                          std::nullopt, std::nullopt};
    UpdateStatus with_url = full;
    with_url.download_url = "https://x/y";
    // A default record gives empty strings and nulls, while a progress of 0 must stay 0 and not
    // become null. The largest 64-bit check time must print in full, without passing through a
    // signed or floating type.
    std::vector<Row> rows = {
        {UpdateStatus{},
         R"({"version":"","status":"","latest":null,"progress":null,"error":null,"downloadUrl":null,"checkedAt":null})"},
        {full,
         R"({"version":"0.3.1","status":"downloading","latest":"0.3.2","progress":42,"error":null,"downloadUrl":null,"checkedAt":1765800000123})"},
        {escaped,
         "{\"version\":\"0.3.1\",\"status\":\"error\",\"latest\":null,\"progress\":null,"
         "\"error\":\"falhou \\\"aqui\\\"\\nlinha\\\\fim\\u0001 ação\",\"downloadUrl\":null,\"checkedAt\":null}"},
        {UpdateStatus{"0.3.1", "up-to-date", "0.3.1", 0u, std::nullopt, std::nullopt, 18446744073709551615ull},
         R"({"version":"0.3.1","status":"up-to-date","latest":"0.3.1","progress":0,"error":null,"downloadUrl":null,"checkedAt":18446744073709551615})"},
        {controls,
         "{\"version\":\"0.3.1\",\"status\":\"error\",\"latest\":null,\"progress\":null,"
         "\"error\":\"\\b\\f\\r\\t\\u001f\x7f/\",\"downloadUrl\":null,\"checkedAt\":null}"},
        {with_url,
         R"({"version":"0.3.1","status":"downloading","latest":"0.3.2","progress":42,"error":null,"downloadUrl":"https://x/y","checkedAt":1765800000123})"},
    };
    for (auto& row : rows) {
        auto json = to_json(row.status);
        ASSERT_TRUE(json.ok());
        EXPECT_EQ(json.value(), row.json);
        // The reply value carries the same content.
        EXPECT_EQ(to_json_value(row.status).dump(), row.json);
    }
    UpdateStatus broken;
    // Neither byte can occur in UTF-8, so the strict serializer has to report failure.
    broken.error = std::string("\xff\xfe");
    EXPECT_FALSE(to_json(broken).ok());
    // The reply value still answers, with U+FFFD for the bytes JSON cannot hold.
    EXPECT_EQ(to_json_value(broken)["error"], "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(UpdateStatusClock, FileTimeAndTimespecToUnixMillis) {
    struct Row {
        std::uint64_t file_time;
        std::uint64_t ms;
    };
    // Ticks are 100 ns, so 10000 make a millisecond, counted from 116444736000000000. Earlier
    // times clamp to 0 and fractions are cut: 10000000 + 12345678 ticks is 2234.5678 ms, giving
    // 2234.
    std::vector<Row> rows = {
        {0, 0},
        {116444736000000000ull - 1, 0},
        {116444736000000000ull, 0},
        {116444736000000000ull + 9999, 0},
        {116444736000000000ull + 10000, 1},
        {116444736000000000ull + 10000000, 1000},
        {116444736000000000ull + 10000000 + 12345678, 2234},
        {134102736000000000ull, 1765800000000ull},
    };
    for (auto& row : rows) EXPECT_EQ(unix_ms_from_file_time(row.file_time), row.ms) << row.file_time;
    // One nanosecond before the epoch clamps to 0 instead of wrapping to a huge unsigned value.
    EXPECT_EQ(unix_ms_from_timespec(-1, 999999999), 0u);
    EXPECT_EQ(unix_ms_from_timespec(1765800000, 123999999), 1765800000123ull);
    // The lower bound catches a clock that answers in seconds, which would be about a thousand
    // times too small.
    EXPECT_GT(platform::now_ms(), 1700000000000ull);
}

WindowConfig labelled(const std::string& label) {
    WindowConfig config;
    config.label = label;
    return config;
}

struct UpdateStatusPush : ::testing::Test {
    UpdateStatusPush() {
        shell.app.manage<Updates>();
        shell.app.listen(kUpdateStateEvent, [this](const std::string& p) { events.push_back(p); });
    }
    testing::RecordingShell shell;
    std::vector<std::string> events;
};

TEST_F(UpdateStatusPush, ScriptToMainWindowThenEventEvenWithoutWindow) {
    initialize_update_status(shell.app);
    // Initialization fills in the version and "idle" without announcing it, so later event counts
    // start from zero.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(snapshot(shell.app).status, "idle");
    EXPECT_EQ(snapshot(shell.app).version, "0.3.1");

    (void)shell.backend->create_window(labelled("main"));
    (void)shell.backend->create_window(labelled("other"));
    // The callback edits the record in place, and the returned copy shows the state just after
    // that edit.
    auto copy = set_update_status(shell.app, [](UpdateStatus& s) { s.error = "a \"b\"\nc"; });
    EXPECT_EQ(copy.error, "a \"b\"\nc");
    std::string json = to_json(copy).value();
    EXPECT_EQ(events, std::vector<std::string>{json});
    // The script tests for the function before calling it, so a page that has not defined it
    // ignores the push.
    EXPECT_EQ(shell.backend->recording_window("main")->args_of("eval"),
              std::vector<std::string>{"window.__pelvarUpdateState && window.__pelvarUpdateState(" + json + ")"});
    EXPECT_TRUE(shell.backend->recording_window("other")->args_of("eval").empty());

    shell.backend->close_window("main");
    // With the main window gone there is nowhere to run the script, yet the event count still
    // rises to 2.
    set_update_status(shell.app, [](UpdateStatus& s) { s.status = "checking"; });
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(UpdateStatusPush, TextsEnterTheRecordAsValidUtf8) {
    (void)shell.backend->create_window(labelled("main"));
    const std::string r = "\xEF\xBF\xBD";
    auto copy = set_update_status(shell.app, [](UpdateStatus& s) {
        s.status = "error";
        s.latest = std::string("0.3.2\xC3");
        // \xE7 and \xE3 each start a sequence that the next byte does not continue, so each
        // becomes one U+FFFD; the valid pair \xC3\xA7 stays "ç".
        s.error = std::string("falhou: \xFF\xFE a\xE7\xE3o \xC3\xA7");
    });
    EXPECT_EQ(copy.latest, "0.3.2" + r);
    EXPECT_EQ(copy.error, "falhou: " + r + r + " a" + r + r + "o ç");
    // The stored record equals the returned copy, so the repair happens before storing and not
    // merely on output.
    EXPECT_EQ(snapshot(shell.app), copy);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], to_json(copy).value());
    EXPECT_EQ(shell.backend->recording_window("main")->args_of("eval").size(), 1u);
}

TEST_F(UpdateStatusPush, WorkerPushesReachTheWindowInOrderThroughTheEventLoop) {
    (void)shell.backend->create_window(labelled("main"));
    std::thread worker([&] {
        for (std::uint32_t i = 0; i < 5; ++i) set_update_status(shell.app, [i](UpdateStatus& s) { s.progress = i; });
    });
    // Joining first means the worker has stopped appending to events before this thread reads it.
    // All five events are expected by then, before any pump.
    worker.join();
    ASSERT_EQ(events.size(), 5u);
    // The window calls are read only after the loop has run, and must then appear in the order of
    // the events.
    shell.backend->pump();
    auto evals = shell.backend->recording_window("main")->args_of("eval");
    ASSERT_EQ(evals.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(evals[i], "window.__pelvarUpdateState && window.__pelvarUpdateState(" + events[i] + ")");
}

}  // namespace
}  // namespace pelvar
