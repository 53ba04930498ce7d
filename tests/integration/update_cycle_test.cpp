/*
 * Drives update cycles from the manifest to the installer, with a recording shell in place of the
 * real window and process. A test publishes a manifest and package on the fixture's server, runs a
 * cycle through CycleApp, and compares the record returned, the records pushed to the page and the
 * package held for install. Publishing has to come before the cycle that should see it, and take()
 * hands over only the pushes since the previous take(). The last test leaves the cycle aside and
 * checks which updater settings are accepted at start-up.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "shell/app/platform.h"
#include "shell/app/managed_state.h"
#include "support/recording_shell.h"
#include "support/release_fixtures.h"
#include "support/update_fixtures.h"
#include "updates/update_commands.h"
#include "updates/update_cycle.h"
#include "shell/desktop/clock.h"
#include "updates/update_status.h"
#include "updates/updater.h"

namespace pelvar {
namespace {

using nlohmann::json;
using testing::CycleApp;
using testing::RecordingInstaller;

// The page's install, whose failures answer from inside the call with this installer.
json page_install(App app) {
    // The callback writes to this local by reference, which works only because the answer comes
    // before the call returns. If it did not come, the expectation fails and a null record is
    // returned instead of reading an empty optional.
    std::optional<json> answer;
    install_update_command(app, [&](nlohmann::ordered_json record) { answer = json::parse(record.dump()); });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(json());
}

// Built anew for each test, so published releases and the installer's recorded steps never carry
// over from one test to another.
struct UpdateCycle : ::testing::Test {
    // dir is declared before key and so is built first; the key is made inside that directory.
    UpdateCycle() : key(testing::make_signing_key(dir.path, "release")) {}
    testing::TempDir dir;
    testing::SigningKey key;
    testing::Releases releases;
    std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
};

// A cycle that downloads nothing pushes exactly two records, "checking" and the final one, and the
// final push must equal the record the cycle returns.
TEST_F(UpdateCycle, CheckOutcomesAndTheirPushes) {
    struct Row {
        const char* name;
        std::vector<std::string> endpoints;
        std::string manifest_version;  // empty: the manifest answers 404
        std::string status;
        std::optional<std::string> latest;
        std::optional<std::string> error;
        // Whether the final record carries a check time. A check that ran and failed still has
        // one; a cycle that stops at set-up, with no endpoints, has none.
        bool checked_at;
    };
    std::string latest = releases.server.url("/latest.json");
    std::vector<Row> rows = {
        {"nothing newer", {latest}, "0.3.1", "up-to-date", "0.3.1", std::nullopt, true},
        {"check fails", {latest}, "", "error", std::nullopt,
         "Could not fetch a valid release JSON from the remote", true},
        {"set-up fails", {}, "0.3.1", "error", std::nullopt, "Updater does not have any endpoints set.", false},
    };
    for (auto& row : rows) {
        if (row.manifest_version.empty()) {
            // The server reads the manifest from its own thread, so changing it directly takes the
            // mutex.
            std::lock_guard lock(releases.mutex);
            releases.manifest.clear();
        } else {
            releases.publish(row.manifest_version, "/pkg/none", "s");
        }
        // A new app per row, so one row's latest version or error cannot show up in the next.
        CycleApp app(testing::updater_settings(row.endpoints, key.pubkey_base64), installer);
        // Read before the cycle, giving a lower bound for the check time.
        std::uint64_t before = platform::now_ms();
        auto final = app.cycle();
        auto pushes = app.take();
        ASSERT_EQ(pushes.size(), 2u) << row.name;
        EXPECT_EQ(pushes[0]["status"], "checking") << row.name;
        EXPECT_TRUE(pushes[0]["error"].is_null());
        EXPECT_TRUE(pushes[0]["checkedAt"].is_null());
        EXPECT_EQ(pushes[1], json::parse(to_json_value(final).dump())) << row.name;
        EXPECT_EQ(final.status, row.status) << row.name;
        EXPECT_EQ(final.latest, row.latest) << row.name;
        EXPECT_EQ(final.error, row.error) << row.name;
        EXPECT_EQ(final.checked_at.has_value(), row.checked_at) << row.name;
        if (final.checked_at) {
            EXPECT_GE(*final.checked_at, before);
        }
        EXPECT_TRUE(pushes[1]["downloadUrl"].is_null());
        EXPECT_FALSE(app.pending_bytes());
        // The script channel carried the same records, in the same order.
        auto evals = app.shell.backend->recording_window("main")->args_of("eval");
        // raw() still has the records after take(), as text, so the script's argument is compared
        // character by character, key order included.
        auto raw = app.raw();
        ASSERT_EQ(evals.size(), raw.size());
        // The && guard in the script makes it do nothing on a page that has not defined the
        // function.
        for (std::size_t i = 0; i < evals.size(); ++i)
            EXPECT_EQ(evals[i], "window.__pelvarUpdateState && window.__pelvarUpdateState(" + raw[i] + ")");
    }
}

// A manifest is bytes from a server: invalid UTF-8 in it ends the check with the JSON
// reader's text, which quotes those bytes. The record takes them with U+FFFD in their
// place, so the failure still reaches the page.
TEST_F(UpdateCycle, InvalidUtf8FromTheServerEndsInAPushedError) {
    struct Row {
        const char* name;
        std::string manifest;
        std::string error;
    };
    // The column is that of the byte where reading failed. In the first manifest the opening brace
    // is column 1, the value's quote 12 and the bad byte 18. In the second, 0xE7 at column 34
    // opens a multi-byte character and 0xE3 at 35 cannot continue it, so both bytes are quoted and
    // two U+FFFD appear.
    std::vector<Row> rows = {
        {"version", "{\"version\":\"0.3.2\xff\",\"url\":\"https://x/p\",\"signature\":\"s\"}",
         "[json.exception.parse_error.101] parse error at line 1, column 18: syntax error while parsing value - "
         "invalid string: ill-formed UTF-8 byte; last read: '\"0.3.2\xEF\xBF\xBD'"},
        {"notes", "{\"version\":\"0.3.2\",\"notes\":\"corre\xe7\xe3o\",\"url\":\"https://x/p\",\"signature\":\"s\"}",
         "[json.exception.parse_error.101] parse error at line 1, column 35: syntax error while parsing value - "
         "invalid string: ill-formed UTF-8 byte; last read: '\"corre\xEF\xBF\xBD\xEF\xBF\xBD'"},
    };
    for (auto& row : rows) {
        {
            // The lock ends with this block, before the cycle makes the server read the manifest.
            std::lock_guard lock(releases.mutex);
            releases.manifest = row.manifest;
        }
        CycleApp app(testing::updater_settings({releases.server.url("/latest.json")}, key.pubkey_base64), installer);
        auto final = app.cycle();
        EXPECT_EQ(final.status, "error") << row.name;
        EXPECT_EQ(final.error, row.error) << row.name;
        auto pushes = app.take();
        ASSERT_EQ(pushes.size(), 2u) << row.name;
        EXPECT_EQ(pushes[1]["status"], "error") << row.name;
        EXPECT_EQ(pushes[1]["error"], row.error) << row.name;
        EXPECT_EQ(app.shell.backend->recording_window("main")->args_of("eval").size(), 2u) << row.name;
        // The stored state must agree with the returned record as well, since the page can ask for
        // it later.
        EXPECT_EQ(snapshot(app.shell.app), final);
    }
}

// One app runs all these cycles, because the later steps depend on the package that an earlier one
// left held.
TEST_F(UpdateCycle, DownloadWithAndWithoutSizeThenInstall) {
    // Different sizes and fill letters, so the held bytes tell which package they came from.
    std::string first = testing::fake_appimage(200 * 1024, 'a');
    std::string second = testing::fake_appimage(100 * 1024, 'b');
    releases.put("first", first);
    releases.put("second", second);
    CycleApp app(testing::updater_settings({releases.server.url("/latest.json")}, key.pubkey_base64), installer);

    // Known size: one push per chunk, progress rising to 100.
    releases.publish("0.3.2", "/pkg/first", testing::sign(key, first));
    auto final = app.cycle();
    auto pushes = app.take();
    // Runs of the same status count once here: the many "downloading" pushes appear as a single
    // entry.
    EXPECT_EQ(app.statuses(pushes), (std::vector<std::string>{"checking", "downloading", "downloaded"}));
    EXPECT_EQ(final.status, "downloaded");
    EXPECT_EQ(final.latest, "0.3.2");
    EXPECT_EQ(final.progress, 100u);
    // At least five: "checking", "downloading" at 0, two or more chunk pushes, and "downloaded".
    ASSERT_GE(pushes.size(), 5u);
    EXPECT_EQ(pushes[1]["progress"], 0);
    EXPECT_FALSE(pushes[1]["checkedAt"].is_null());
    std::uint32_t last = 0;
    // Covers just the chunk pushes, leaving out the first two records and the final one. With five
    // pushes that is i = 2 and 3.
    for (std::size_t i = 2; i + 1 < pushes.size(); ++i) {
        EXPECT_EQ(pushes[i]["status"], "downloading");
        EXPECT_GE(pushes[i]["progress"].get<std::uint32_t>(), last);
        last = pushes[i]["progress"];
        // The check time is set when the check ends and stays the same through the whole download.
        EXPECT_EQ(pushes[i]["checkedAt"], pushes[1]["checkedAt"]);
    }
    EXPECT_EQ(last, 100u);
    EXPECT_EQ(app.pending_bytes(), first);
    // The menu entry is switched on when a package becomes ready to install.
    EXPECT_EQ(app.shell.backend->enabled_changes,
              (std::vector<std::pair<std::string, bool>>{{"restart-update", true}}));

    // No usable size: progress stays 0 until the package is ready.
    releases.publish("0.3.3", "/pkg/second?chunked=1", testing::sign(key, second));
    final = app.cycle();
    pushes = app.take();
    // Without a size there is no progress to report, so the chunks cause no pushes of their own.
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[1]["status"], "downloading");
    EXPECT_EQ(pushes[1]["progress"], 0);
    EXPECT_EQ(pushes[2]["progress"], 100);
    EXPECT_EQ(app.pending_bytes(), second);

    // A failed download keeps the package held before it, and does not touch checkedAt.
    releases.publish("0.3.4", "/pkg/gone", "s");
    final = app.cycle();
    pushes = app.take();
    EXPECT_EQ(final.status, "error");
    EXPECT_EQ(final.error, "`Download request failed with status: 404 Not Found`");
    // pushes[1] is the "downloading" record, written after the check succeeded; the later failure
    // must carry the same time.
    EXPECT_EQ(pushes.back()["checkedAt"], pushes[1]["checkedAt"]);
    EXPECT_EQ(app.pending_bytes(), second);

    // A package that fails verification is not kept either.
    releases.publish("0.3.5", "/pkg/first", testing::sign(key, second));
    // The server sends the first package under a signature made for the second, so the download
    // completes and only verification fails.
    final = app.cycle();
    EXPECT_EQ(final.error, "The signature verification failed");
    EXPECT_EQ(app.pending_bytes(), second);
    app.take();

    // The page's install: the held package reaches the installer, and the app restarts;
    // the application's exit clean-up runs once, with the restart, after the installer
    // reported success.
    app.shell.app.on_exit_cleanup([installer = installer] { installer->record("exit clean-up"); });
    // The recording backend throws ExitCalled where a real one would end the process, which is how
    // the restart is seen. The page's answer is only for failures, so calling it here fails the
    // test.
    EXPECT_THROW(install_update_command(app.shell.app, [](nlohmann::ordered_json) { ADD_FAILURE(); }),
                 testing::RecordingBackend::ExitCalled);
    EXPECT_EQ(installer->installed, std::vector<std::string>{second});
    // Asks for the clean-up a second time; the steps below must still list it once.
    app.shell.app.run_exit_cleanup();
    EXPECT_EQ(installer->steps, (std::vector<std::string>{"package written", "installer started", "exit clean-up"}));
    EXPECT_FALSE(app.pending_bytes());
}

TEST_F(UpdateCycle, TwoConcurrentCyclesEachAnswerWithTheirOwnRecord) {
    std::string package = testing::fake_appimage(150 * 1024);
    releases.put("p", package);
    releases.publish("0.3.2", "/pkg/p", testing::sign(key, package));
    CycleApp app(testing::updater_settings({releases.server.url("/latest.json")}, key.pubkey_base64), installer);
    auto a = std::async(std::launch::async, [&] { return check_updates_command(app.shell.app); });
    auto b = std::async(std::launch::async, [&] { return check_updates_command(app.shell.app); });
    // This thread keeps pumping the loop and only polls the futures. Blocking in get() straight
    // away would leave anything the two cycles post to the loop waiting.
    app.shell.backend->pump_until([&] {
        return a.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               b.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }, std::chrono::seconds(60));
    for (auto* answer : {&a, &b}) {
        json record = answer->get();
        EXPECT_EQ(record["status"], "downloaded");
        EXPECT_EQ(record["progress"], 100);
    }
    auto pushes = app.take();
    // Two "checking" records show that the second command ran a cycle of its own rather than
    // joining the first.
    EXPECT_EQ(std::count_if(pushes.begin(), pushes.end(), [](const json& r) { return r["status"] == "checking"; }), 2);
    EXPECT_EQ(app.pending_bytes(), package);
}

TEST_F(UpdateCycle, InstallFailuresThroughThePageAndTheMenu) {
    // Correctly signed but not in a package format, so it passes the download's verification and
    // is refused only at install.
    std::string package = "not a package at all";
    releases.put("p", package);
    releases.publish("0.3.2", "/pkg/p", testing::sign(key, package));
    CycleApp app(testing::updater_settings({releases.server.url("/latest.json")}, key.pubkey_base64), installer);
    App& shell_app = app.shell.app;

    // A refused install keeps what the exit clean-up would give up (the single-instance
    // claim): nothing restarts, so nothing is handed over.
    bool cleaned_up = false;
    // Set only if the clean-up runs; it must still be false after every refused install below.
    shell_app.on_exit_cleanup([&] { cleaned_up = true; });

    // Nothing held: the page's answer changes only `error`; the menu also sets "error".
    json answer = page_install(shell_app);
    EXPECT_EQ(answer["status"], "idle");
    EXPECT_EQ(answer["error"], "nenhuma atualização baixada");
    // The page's answer is also pushed, so other listeners see the same record.
    EXPECT_EQ(app.take().back(), answer);
    menu_install_update(shell_app);
    EXPECT_EQ(snapshot(shell_app).status, "error");
    EXPECT_EQ(snapshot(shell_app).error, "nenhuma atualização baixada");

    // A held package the installer refuses is dropped; the next try finds nothing.
    EXPECT_EQ(app.cycle().status, "downloaded");
    // The status stays "downloaded" with the error beside it, although the package has been given
    // up. That is why the next call reports that nothing is held.
    answer = page_install(shell_app);
    EXPECT_EQ(answer["status"], "downloaded");
    EXPECT_EQ(answer["error"], "invalid updater binary format");
    answer = page_install(shell_app);
    EXPECT_EQ(answer["error"], "nenhuma atualização baixada");
    // The one change comes from the completed cycle; the refused installs do not touch the menu
    // entry.
    EXPECT_EQ(app.shell.backend->enabled_changes.size(), 1u);
    EXPECT_TRUE(installer->installed.empty());
    EXPECT_EQ(update_state_command(shell_app), to_json_value(snapshot(shell_app)));
    EXPECT_FALSE(cleaned_up);
}

// The published version equals the running one, so each pass ends in "up-to-date" without a
// download. Three of them mean the first run and at least two repeats.
TEST_F(UpdateCycle, LoopRunsAfterTheFirstDelayAndAgainAfterEachInterval) {
    releases.publish("0.3.1", "/pkg/none", "s");
    CycleApp app(testing::updater_settings({releases.server.url("/latest.json")}, key.pubkey_base64,
                              {{"pelvarFirstDelayMs", 50}, {"pelvarIntervalMs", 50}}),
                 installer);
    update_loop(app.shell.app);
    ASSERT_TRUE(app.shell.backend->pump_until([&] {
        // Looks at the shared list under its lock instead of calling take(), which would empty it
        // and lose the count between polls.
        std::lock_guard lock(app.seen->mutex);
        return std::count_if(app.seen->pushes.begin(), app.seen->pushes.end(),
                             [](const json& r) { return r["status"] == "up-to-date"; }) >= 3;
    }, std::chrono::seconds(30)));
}

TEST(UpdaterSettings, StartUpRejectsInsecureEndpoints) {
    struct Row {
        json settings;
        std::string error;
    };
    // One http endpoint among https ones is enough to be rejected, unless insecure transport is
    // set to true. An empty list passes at start-up and fails only when a cycle runs, while a
    // missing pubkey fails here.
    std::vector<Row> rows = {
        {{{"endpoints", {"https://r/latest.json"}}, {"pubkey", "k"}}, ""},
        {{{"endpoints", json::array()}, {"pubkey", "k"}}, ""},
        {{{"endpoints", {"https://r/latest.json", "http://r/latest.json"}}, {"pubkey", "k"}},
         "The configured updater endpoint must use a secure protocol like `https`."},
        {{{"endpoints", {"http://r/latest.json"}}, {"pubkey", "k"}, {"dangerousInsecureTransportProtocol", true}}, ""},
        {{{"endpoints", {"http://r/latest.json"}}, {"pubkey", "k"}, {"dangerousInsecureTransportProtocol", false}},
         "The configured updater endpoint must use a secure protocol like `https`."},
        {{{"endpoints", {"https://r/latest.json"}}}, "invalid updater setting `pubkey`: expected a string"},
    };
    for (auto& row : rows) {
        // Starts from the embedded settings and replaces only the updater section, so an error can
        // be put down to the row.
        Settings settings = embedded_settings();
        settings.facilities["updater"] = row.settings;
        testing::RecordingShell shell(settings);
        UpdaterFacility facility(std::make_shared<RecordingInstaller>(), {});
        auto status = facility.init(shell.app);
        EXPECT_EQ(status.ok() ? "" : status.error(), row.error) << row.settings.dump();
        if (status.ok()) {
            // No row sets these values, so they are the defaults: certificate and host name checks
            // stay on, the first delay is 10 seconds, and 14400000 ms makes the interval 4 hours.
            auto& config = shell.app.state<UpdaterState>().config;
            EXPECT_FALSE(config.accept_invalid_certs);
            EXPECT_FALSE(config.accept_invalid_hostnames);
            EXPECT_EQ(config.first_delay, std::chrono::milliseconds(10000));
            EXPECT_EQ(config.interval, std::chrono::milliseconds(14400000));
        }
    }
    // The embedded settings of this build pass.
    testing::RecordingShell shell;
    EXPECT_TRUE(UpdaterFacility(std::make_shared<RecordingInstaller>(), {}).init(shell.app).ok());
}

}  // namespace
}  // namespace pelvar
