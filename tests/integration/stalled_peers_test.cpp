// Blocking network work beside everything else: requests to a service that accepts and
// never answers each hold a worker of their own, while page commands, sign-ins and the
// update loop go on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/access_rules.h"
#include "bridge/page_commands.h"
#include "shell/net/http_client.h"
#include "signin/redeem.h"
#include "support/update_fixtures.h"
#include "updates/update_commands.h"
#include "updates/update_cycle.h"

namespace pelvar {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Page requests from the dev server's origin in the main window, answered later.
class Page {
public:
    using Answer = std::optional<std::pair<bool, std::string>>;

    explicit Page(testing::CycleApp& app) : app_(app) {
        auto table = bridge::load_access_table(app.shell.app.settings().access, app.shell.app.settings().frontend_url);
        EXPECT_TRUE(table.ok());
        if (table) table_ = std::move(table.value());
    }

    // Sends the request; the returned slot holds the answer once it comes.
    std::shared_ptr<Answer> send(const std::string& command, json args = json::object()) {
        IpcRequest request;
        request.command = command;
        request.args = std::move(args);
        request.window_label = request.webview_label = "main";
        request.origin_url = "http://localhost:5173/";
        request.window = app_.shell.backend->recording_window("main");
        auto answer = std::make_shared<Answer>();
        auto mutex = mutex_;
        Responder responder([answer, mutex](bool ok, const std::string& payload) {
            std::lock_guard lock(*mutex);
            *answer = std::make_pair(ok, payload);
        });
        bridge::handle_page_request(app_.shell.app, table_, request, responder, commands_);
        return answer;
    }

    Answer read(const std::shared_ptr<Answer>& answer) const {
        std::lock_guard lock(*mutex_);
        return *answer;
    }

private:
    testing::CycleApp& app_;
    bridge::AccessTable table_;
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    bridge::UpdateCommands commands_{
        [](App app) { return update_state_command(app); },
        [](App app) { return check_updates_command(app); },
        [](App app, std::function<void(nlohmann::ordered_json)> answer) {
            install_update_command(app, std::move(answer));
        },
    };
};

// Restores the HTTP client's stall period and the API address when the test ends.
struct RestoreSettings {
    ~RestoreSettings() {
        http::set_stall_period_for_testing(http::kStallPeriod);
        ::unsetenv("PELVAR_API_URL");
    }
};

TEST(StalledPeers, NeitherPageCommandsNorSignInsNorTheUpdateLoopStarve) {
    RestoreSettings restore;
    testing::TempDir dir;
    testing::SigningKey key = testing::make_signing_key(dir.path, "release");
    testing::SilentServer silent;
    testing::Releases releases;
    const std::string package = testing::fake_appimage(64 * 1024);
    const std::string signature = testing::sign(key, package);
    releases.put("good", package);
    testing::LoopbackServer service;
    service.routes().Get("/api/desktop/redeem", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"url":"http://localhost:5173/?signed-in=1"})", "application/json");
    });
    service.start();
    ::setenv("PELVAR_API_URL", service.url("").c_str(), 1);

    testing::CycleApp app(testing::updater_settings({releases.server.url("/latest.json")}, key.pubkey_base64,
                                                    {{"pelvarFirstDelayMs", 0}, {"pelvarIntervalMs", 100}}),
                          std::make_shared<testing::RecordingInstaller>());
    App shell = app.shell.app;
    auto& loop = *app.shell.backend;
    Page page(app);

    // Seven requests stall, more than there used to be workers: three page-started update
    // cycles whose package never comes, and four sign-ins whose service never answers.
    // Only the end of this test ends them.
    http::set_stall_period_for_testing(1h);
    releases.publish_url("0.3.2", silent.url("/package"), signature);
    std::vector<std::shared_ptr<Page::Answer>> stalled_checks;
    for (int i = 0; i < 3; ++i) stalled_checks.push_back(page.send("check_updates"));
    for (int i = 0; i < 4; ++i)
        shell.spawn([base = silent.url("")] { (void)signin::redeem_with_service(base, "stalled"); });
    ASSERT_TRUE(loop.pump_until([&] { return silent.open_connections() == 7; }, 60s))
        << silent.open_connections() << " requests reached the silent server";

    // Meanwhile a page command, a sign-in and an update cycle run to their end.
    const auto saved = dir.path / "saved.txt";
    app.shell.dialogs->save_user = [saved](std::function<void(SaveAnswer)> answer) { answer(saved); };
    auto save = page.send("save_file", {{"name", "saved.txt"}, {"data", "b2k="}});
    auto signed_in = std::make_shared<std::atomic<bool>>(false);
    shell.spawn([shell, signed_in] {
        signin::redeem_code(shell, "ok", [](App) -> Result<std::shared_ptr<WebWindow>> { return fail("unused"); });
        *signed_in = true;
    });
    releases.publish("0.3.2", "/pkg/good", signature);
    auto check = page.send("check_updates");
    ASSERT_TRUE(loop.pump_until([&] { return page.read(save) && *signed_in && page.read(check); }, 60s));

    EXPECT_EQ(page.read(save), std::make_pair(true, json(saved.string()).dump()));
    EXPECT_EQ(testing::read_file(saved), "oi");
    EXPECT_EQ(app.shell.backend->recording_window("main")->args_of("load_url"),
              std::vector<std::string>{"http://localhost:5173/?signed-in=1"});
    EXPECT_EQ(json::parse(page.read(check)->second)["status"], "downloaded");
    EXPECT_EQ(silent.open_connections(), 7);
    for (auto& stalled : stalled_checks) EXPECT_FALSE(page.read(stalled));

    // The update loop: its first cycle stalls on the package until the stall period ends
    // it, and the loop still runs its next cycle, which completes.
    http::set_stall_period_for_testing(1s);
    releases.publish_url("0.3.2", silent.url("/package"), signature);
    (void)app.take();
    update_loop(shell);
    ASSERT_TRUE(loop.pump_until([&] { return silent.open_connections() == 8; }, 60s));
    releases.publish("0.3.2", "/pkg/good", signature);
    std::vector<json> pushes;
    ASSERT_TRUE(loop.pump_until([&] {
        for (auto& record : app.take()) pushes.push_back(record);
        return !pushes.empty() && pushes.back()["status"] == "downloaded";
    }, 60s));
    auto statuses = testing::CycleApp::statuses(pushes);
    ASSERT_GE(statuses.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 3),
              (std::vector<std::string>{"checking", "downloading", "error"}));
    auto stalled = std::find_if(pushes.begin(), pushes.end(), [](const json& r) { return r["status"] == "error"; });
    ASSERT_NE(stalled, pushes.end());
    EXPECT_NE(stalled->at("error").get<std::string>().find("Operation too slow"), std::string::npos)
        << stalled->dump();
    EXPECT_EQ(statuses.back(), "downloaded");
}

}  // namespace
}  // namespace pelvar
