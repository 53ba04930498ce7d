#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <unistd.h>

#include "bridge/command_args.h"
#include "bridge/page_commands.h"
#include "bridge/save_transfers.h"
#include "support/recording_shell.h"

namespace pelvar::bridge {
namespace {

using pelvar::testing::RecordingShell;
using pelvar::testing::RecordingWindow;

struct Answer {
    std::mutex mutex;
    std::optional<std::pair<bool, std::string>> value;  // ok, JSON value or rejection text
};

// A page request from the dev server's origin in the main window, and its answer.
// The update commands as the updates subsystem answers them: the record, keys in order.
UpdateCommands update_commands_for_tests() {
    auto record = [](const App& app, nlohmann::json error) {
        nlohmann::ordered_json value;
        value["version"] = app.version();
        value["status"] = "idle";
        value["latest"] = nullptr;
        value["progress"] = nullptr;
        value["error"] = std::move(error);
        value["downloadUrl"] = nullptr;
        value["checkedAt"] = nullptr;
        return value;
    };
    return UpdateCommands{
        [record](App app) { return record(app, nullptr); },
        [record](App app) { return record(app, nullptr); },
        [record](App app, std::function<void(nlohmann::ordered_json)> answer) {
            answer(record(app, "nenhuma atualização baixada"));
        },
    };
}

struct PageCall {
    explicit PageCall(RecordingShell& shell) : shell(shell) {
        WindowConfig config;
        config.label = "main";
        (void)shell.app.create_window(config);
        window = shell.backend->recording_window("main");
        auto loaded = load_access_table(shell.app.settings().access, shell.app.settings().frontend_url);
        table = loaded.value();
    }

    IpcRequest make(const std::string& command, nlohmann::json args = nlohmann::json::object()) const {
        IpcRequest request;
        request.command = command;
        request.args = std::move(args);
        request.window_label = "main";
        request.webview_label = "main";
        request.origin_url = "http://localhost:5173/";
        request.window = window;
        return request;
    }

    std::pair<bool, std::string> run(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        return send(make(command, std::move(args)));
    }

    std::pair<bool, std::string> send(IpcRequest request) {
        auto answer = std::make_shared<Answer>();
        Responder responder([answer](bool ok, const std::string& payload) {
            std::lock_guard lock(answer->mutex);
            answer->value = std::make_pair(ok, payload);
        });
        handle_page_request(shell.app, table, request, responder, updates);
        responder = Responder();
        bool answered = shell.backend->pump_until([&] {
            std::lock_guard lock(answer->mutex);
            return answer->value.has_value();
        });
        if (!answered) return {false, "<no answer>"};
        return *answer->value;
    }

    RecordingShell& shell;
    std::shared_ptr<RecordingWindow> window;
    AccessTable table;
    UpdateCommands updates = update_commands_for_tests();
};

const std::pair<bool, std::string> kNull{true, "null"};
std::pair<bool, std::string> rejected(std::string text) { return {false, std::move(text)}; }

TEST(PageCommands, UnknownNamesAreNotFoundAndFacilityCommandsRefused) {
    RecordingShell shell;
    PageCall call(shell);
    EXPECT_EQ(call.run("Notify"), rejected("Command Notify not found"));
    EXPECT_EQ(call.run("open_external "), rejected("Command open_external  not found"));
    EXPECT_EQ(call.run("plugin:dialog|confirm", {{"message", "?"}}),
              rejected("Command plugin:dialog|confirm not allowed by ACL"));
    EXPECT_EQ(call.run("plugin:fs|read_file"), rejected("Command plugin:fs|read_file not allowed by ACL"));
}

TEST(PageCommands, RefusedOriginNeverReachesTheCommand) {
    RecordingShell shell;
    PageCall call(shell);
    IpcRequest request;
    request.command = "open_external";
    request.args = {{"url", "https://example.com/"}};
    request.window_label = request.webview_label = "main";
    request.origin_url = "http://127.0.0.1:5173/";
    request.window = call.window;
    EXPECT_EQ(call.send(request), rejected("Command open_external not allowed by ACL"));
    EXPECT_TRUE(shell.opener->opened.empty());
}

TEST(PageCommands, ArgumentErrorsNameTheFirstFailingKey) {
    RecordingShell shell;
    PageCall call(shell);
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string error;
    };
    const std::string n = "invalid args `name` for command `save_file`: ";
    const std::string t = "invalid args `title` for command `notify`: ";
    const Case cases[] = {
        {"open_external", nlohmann::json::object(),
         "invalid args `url` for command `open_external`: command open_external missing required key url"},
        {"open_external", {{"url", 5}}, "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a string"},
        {"reveal_path", {{"path", nullptr}}, "invalid args `path` for command `reveal_path`: invalid type: null, expected a string"},
        {"notify", nlohmann::json::object(), t + "command notify missing required key title"},
        {"notify", {{"body", 1}}, t + "command notify missing required key title"},
        {"notify", {{"title", true}, {"body", 1}}, t + "invalid type: boolean `true`, expected a string"},
        {"notify", {{"title", "x"}, {"body", -3}},
         "invalid args `body` for command `notify`: invalid type: integer `-3`, expected a string"},
        {"notify", {{"title", "x"}, {"body", 1.5}},
         "invalid args `body` for command `notify`: invalid type: floating point `1.5`, expected a string"},
        {"save_file", {{"data", ""}}, n + "command save_file missing required key name"},
        {"save_file", {{"name", nlohmann::json::array()}, {"data", 1}}, n + "invalid type: sequence, expected a string"},
        {"save_file", {{"name", {{"a", 1}}}}, n + "invalid type: map, expected a string"},
        {"save_file", {{"name", "a.txt"}, {"data", false}},
         "invalid args `data` for command `save_file`: invalid type: boolean `false`, expected a string"},
        {"save_file", nlohmann::json::array(), n + "command save_file missing required key name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        EXPECT_EQ(call.run(c.command, c.args), rejected(c.error));
    }
    EXPECT_TRUE(shell.notifier->shown.empty());
    EXPECT_TRUE(shell.dialogs->save_requests.empty());
}

TEST(PageCommands, BytesPayloadIsRefusedPerKey) {
    RecordingShell shell;
    PageCall call(shell);
    IpcRequest request;
    request.command = "notify";
    request.bytes_payload = true;
    request.window_label = request.webview_label = "main";
    request.origin_url = "http://localhost:5173/";
    request.window = call.window;
    EXPECT_EQ(call.send(request),
              rejected("invalid args `title` for command `notify`: command notify expected a value for key "
                       "title but the IPC call used a bytes payload"));
}

TEST(CommandArgs, FloatsReadInPlainDecimal) {
    EXPECT_EQ(json_type_description(nlohmann::json(2.0)), "floating point `2.0`");
    EXPECT_EQ(json_type_description(nlohmann::json(0.001)), "floating point `0.001`");
    EXPECT_EQ(json_type_description(nlohmann::json(-1e21)), "floating point `-1000000000000000000000.0`");
    EXPECT_EQ(json_type_description(nlohmann::json(18446744073709551615u)), "integer `18446744073709551615`");
}

TEST(PageCommands, OpenExternalOnlyHandsOnHttpAndHttps) {
    RecordingShell shell;
    PageCall call(shell);
    const std::pair<std::string, bool> cases[] = {
        {"https://example.com/a?b#c", true}, {"http://example.com", true},
        {"http://", true},                   {"https://", true},
        {"HTTP://example.com", false},       {"Https://example.com", false},
        {" https://example.com", false},     {"mailto:a@b.c", false},
        {"tel:123", false},                  {"file:///etc/passwd", false},
        {"/relative", false},                {"undefined", false},
        {"http:/x", false},                  {"https:", false},
    };
    std::vector<std::string> expected;
    for (const auto& [url, opens] : cases) {
        EXPECT_EQ(call.run("open_external", {{"url", url}}), kNull) << url;
        if (opens) expected.push_back(url);
    }
    EXPECT_EQ(shell.opener->opened, expected);
}

TEST(PageCommands, AttentionOnlyWhenUnfocusedAndOnlyForASingleWebView) {
    RecordingShell shell;
    PageCall call(shell);
    call.window->focused = true;
    EXPECT_EQ(call.run("attention"), kNull);
    EXPECT_TRUE(call.window->args_of("request_attention").empty());

    call.window->focused = false;
    EXPECT_EQ(call.run("attention"), kNull);
    EXPECT_EQ(call.window->args_of("request_attention").size(), 1u);

    call.window->web_views = 2;
    EXPECT_EQ(call.run("attention"), rejected(kNotSingleWebView));
    EXPECT_EQ(call.window->args_of("request_attention").size(), 1u);
}

TEST(PageCommands, NotifyShowsTitleAndBodyAsGiven) {
    RecordingShell shell;
    PageCall call(shell);
    EXPECT_EQ(call.run("notify", {{"title", "Olá"}, {"body", "corpo"}}), kNull);
    EXPECT_EQ(call.run("notify", {{"title", ""}, {"body", ""}}), kNull);
    using Shown = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(shell.notifier->shown, (Shown{{"Olá", "corpo"}, {"", ""}}));
}

TEST(PageCommands, RevealShowsExistingPathsAbsoluteAgainstTheCurrentFolder) {
    RecordingShell shell;
    PageCall call(shell);
    auto dir = std::filesystem::temp_directory_path() / ("pelvar-reveal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.txt") << "x";
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    for (std::string path : {std::string("a.txt"), std::string(), std::string("missing.txt"), (dir / "a.txt").string()})
        EXPECT_EQ(call.run("reveal_path", {{"path", path}}), kNull) << path;
    std::filesystem::current_path(previous);
    EXPECT_EQ(shell.opener->revealed, (std::vector<std::filesystem::path>{dir / "a.txt", dir / "a.txt"}));
    std::filesystem::remove_all(dir);
}

class SaveFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("pelvar-save-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void user_picks(std::optional<std::filesystem::path> answer) {
        shell.dialogs->save_user = [answer](std::function<void(SaveAnswer)> reply) { reply(answer); };
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    RecordingShell shell;
    PageCall call{shell};
    std::filesystem::path dir;
};

TEST_F(SaveFile, WritesTheExactBytesAndReplacesAnExistingFile) {
    auto target = dir / "relatório.bin";
    std::ofstream(target) << "old content that is longer than the new one";
    user_picks(target);
    auto answer = call.run("save_file", {{"name", "../weird/name.txt"}, {"data", "AP+A/wo="}});
    EXPECT_EQ(answer, (std::pair<bool, std::string>{true, nlohmann::json(target.string()).dump()}));
    EXPECT_EQ(read(target), std::string("\x00\xff\x80\xff\x0a", 5));
    EXPECT_EQ(shell.dialogs->save_requests, std::vector<std::string>{"../weird/name.txt"});
}

TEST_F(SaveFile, EmptyDataWritesAnEmptyFile) {
    user_picks(dir / "empty");
    EXPECT_TRUE(call.run("save_file", {{"name", "empty"}, {"data", ""}}).first);
    EXPECT_TRUE(std::filesystem::exists(dir / "empty"));
    EXPECT_EQ(std::filesystem::file_size(dir / "empty"), 0u);
}

TEST_F(SaveFile, BadBase64IsRejectedBeforeAnyDialog) {
    user_picks(dir / "x");
    EXPECT_EQ(call.run("save_file", {{"name", "undefined"}, {"data", "undefined"}}),
              rejected("Invalid input length: 9"));
    EXPECT_EQ(call.run("save_file", {{"name", "a"}, {"data", "YQ==\n"}}), rejected("Invalid symbol 10, offset 4."));
    EXPECT_EQ(call.run("save_file", {{"name", "a"}, {"data", "YQ"}}), rejected("Invalid padding"));
    EXPECT_TRUE(shell.dialogs->save_requests.empty());
}

TEST_F(SaveFile, CancelAnswersNullAndTouchesNothing) {
    user_picks(std::nullopt);
    EXPECT_EQ(call.run("save_file", {{"name", "a"}, {"data", "YQ=="}}), kNull);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(SaveFile, LostAnswerClosesTheChannel) {
    shell.dialogs->save_user = [](std::function<void(SaveAnswer)>) {};
    EXPECT_EQ(call.run("save_file", {{"name", "a"}, {"data", "YQ=="}}), rejected("channel closed"));
}

TEST_F(SaveFile, UnwritablePathAnswersTheSystemsText) {
    user_picks(dir / "missing-folder" / "a.txt");
    EXPECT_EQ(call.run("save_file", {{"name", "a"}, {"data", "YQ=="}}),
              rejected("No such file or directory (os error 2)"));
    user_picks(dir);
    EXPECT_EQ(call.run("save_file", {{"name", "a"}, {"data", "YQ=="}}), rejected("Is a directory (os error 21)"));
}

TEST_F(SaveFile, PathThatIsNotUtf8IsAnsweredWithReplacementCharacters) {
    auto target = dir / std::string("a\xff.txt");
    user_picks(target);
    auto answer = call.run("save_file", {{"name", "a"}, {"data", "YQ=="}});
    EXPECT_EQ(answer, (std::pair<bool, std::string>{true, nlohmann::json(dir.string() + "/a\uFFFD.txt").dump()}));
    EXPECT_EQ(read(target), "a");
}

// A large payload as the bridge sends it: the length, then the slices one after the other.
class SlicedSave : public SaveFile {
protected:
    std::string open(const std::string& name, std::size_t size) {
        auto opened = call.run("save_file", {{"name", name}, {"size", std::to_string(size)}});
        EXPECT_TRUE(opened.first) << opened.second;
        return nlohmann::json::parse(opened.second).get<std::string>();
    }
    std::pair<bool, std::string> slice(const std::string& key, const std::string& data,
                                       const std::string& origin = "http://localhost:5173/") {
        auto request = call.make("save_file", {{"transfer", key}, {"data", data}});
        request.origin_url = origin;
        return call.send(std::move(request));
    }
    // Every slice but the last is answered null; the last one's answer is returned.
    std::pair<bool, std::string> save(const std::string& name, const std::vector<std::string>& slices) {
        std::size_t size = 0;
        for (const auto& s : slices) size += s.size();
        auto key = open(name, size);
        for (std::size_t i = 0; i + 1 < slices.size(); ++i) EXPECT_EQ(slice(key, slices[i]), kNull) << i;
        return slice(key, slices.back());
    }
    std::pair<bool, std::string> saved(const std::filesystem::path& path) {
        return {true, nlohmann::json(path.string()).dump()};
    }
};

TEST_F(SlicedSave, WritesTheJoinedBytes) {
    struct Case {
        std::vector<std::string> slices;
        std::string bytes;
    } cases[] = {
        {{"Zm9vYmFy", "YmF6cXV4"}, "foobarbazqux"},        // an exact multiple of the slice size
        {{"Zm9vYmFy", "YmF6cQ=="}, "foobarbazq"},          // padding in the last slice
        {{"Zm9vYmFy", "YmF6", "cQ=="}, "foobarbazq"},      // a short last slice
        {{""}, ""},                                        // nothing at all: an empty file
    };
    for (const auto& c : cases) {
        auto target = dir / "out.bin";
        std::ofstream(target) << "older and longer content";
        user_picks(target);
        EXPECT_EQ(save("sliced.bin", c.slices), saved(target)) << c.bytes;
        EXPECT_EQ(read(target), c.bytes);
    }
    EXPECT_EQ(shell.dialogs->save_requests.size(), std::size(cases));
    EXPECT_EQ(save_transfers().open_count(), 0u);
}

TEST_F(SlicedSave, BadBase64InAMiddleSliceIsAnsweredBeforeAnyDialogWithItsOffsetInTheWhole) {
    user_picks(dir / "x");
    auto key = open("a", 24);
    EXPECT_EQ(slice(key, "Zm9vYmFy"), kNull);
    EXPECT_EQ(slice(key, "Zm9v\nmFy"), rejected("Invalid symbol 10, offset 12."));
    // The transfer ended with its failure.
    EXPECT_EQ(slice(key, "Zm9vYmFy"), rejected(kUnknownTransfer));
    // Padding that more slices follow is misplaced, named where it starts.
    key = open("a", 12);
    EXPECT_EQ(slice(key, "Zm8="), kNull);
    EXPECT_EQ(slice(key, "Zm9v"), rejected("Invalid symbol 61, offset 3."));
    // The whole text's length decides, at the last slice.
    EXPECT_EQ(save("a", {"Zm9vYmFy", "Zm9"}), rejected("Invalid padding"));
    EXPECT_TRUE(shell.dialogs->save_requests.empty());
    EXPECT_EQ(save_transfers().open_count(), 0u);
}

TEST_F(SlicedSave, InterleavedTransfersKeepTheirOwnBytes) {
    auto first = open("first", 16), second = open("second", 12);
    EXPECT_NE(first, second);
    EXPECT_EQ(slice(first, "Zm9vYmFy"), kNull);
    EXPECT_EQ(slice(second, "cXV4"), kNull);
    EXPECT_EQ(slice(second, "cXV4"), kNull);
    user_picks(dir / "first");
    EXPECT_EQ(slice(first, "YmF6cXV4"), saved(dir / "first"));
    user_picks(dir / "second");
    EXPECT_EQ(slice(second, "cXV4"), saved(dir / "second"));
    EXPECT_EQ(read(dir / "first"), "foobarbazqux");
    EXPECT_EQ(read(dir / "second"), "quxquxqux");
}

TEST_F(SlicedSave, SlicesAreRefusedFromAnotherOriginForUnknownKeysAndPastTheAnnouncedLength) {
    user_picks(dir / "x");
    auto key = open("a", 8);
    // Granted to save files too, but not the origin that opened the transfer.
    EXPECT_EQ(slice(key, "Zm9v", "https://app.pelvar.app/"), rejected(kUnknownTransfer));
    EXPECT_EQ(slice("not-a-key", "Zm9v"), rejected(kUnknownTransfer));
    EXPECT_EQ(slice(key, "Zm9vYmFyYmF6"), rejected(kTransferOverrun));
    EXPECT_EQ(slice(key, "Zm9v"), rejected(kUnknownTransfer));
    EXPECT_EQ(call.run("save_file", {{"name", "a"}, {"size", "-1"}}), rejected(kBadTransferSize));
    EXPECT_TRUE(shell.dialogs->save_requests.empty());
}

TEST(PageCommands, UpdateCommandsAnswerTheRecordInItsOwnKeyOrder) {
    RecordingShell shell;
    PageCall call(shell);
    auto state = call.run("update_state");
    EXPECT_EQ(state, std::make_pair(true, std::string(R"({"version":"0.3.1","status":"idle","latest":null,)"
                                                      R"("progress":null,"error":null,"downloadUrl":null,"checkedAt":null})")));
    auto installed = call.run("install_update");
    EXPECT_EQ(installed, std::make_pair(true, std::string(R"({"version":"0.3.1","status":"idle","latest":null,)"
                                                          R"("progress":null,"error":"nenhuma atualização baixada",)"
                                                          R"("downloadUrl":null,"checkedAt":null})")));
}

// An install whose answer waits for a system installer (the event loop turns meanwhile)
// keeps its turn: the requests sent after it are answered after it, in their order, and a
// task's answer still comes when the task ends.
// The page request handler of a window whose installs wait until the test finishes them,
// as one waiting for a system installer does.
struct HeldInstalls {
    RecordingShell shell;
    PageCall call{shell};
    std::function<void(nlohmann::ordered_json)> finish_install;
    std::function<void(App, IpcRequest, Responder)> handler;

    HeldInstalls() {
        UpdateCommands updates = update_commands_for_tests();
        updates.install = [this](App, std::function<void(nlohmann::ordered_json)> answer) { finish_install = answer; };
        handler = page_request_handler(updates);
    }
};

TEST(PageCommands, RequestsWaitTheirTurnBehindAnInstallStillRunning) {
    HeldInstalls held;
    auto& [shell, call, finish_install, handler] = held;
    std::vector<std::string> answered;
    auto send = [&](const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        handler(shell.app, call.make(command, std::move(args)),
                Responder([&answered, command](bool, const std::string&) { answered.push_back(command); }));
    };
    send("install_update");
    send("update_state");
    send("open_external", {{"url", "ftp://x"}});
    send("install_update");
    shell.backend->pump();
    EXPECT_TRUE(answered.empty());
    ASSERT_TRUE(finish_install);

    auto first = std::exchange(finish_install, nullptr);
    first(nlohmann::ordered_json::object());
    shell.backend->pump_until([&] { return answered.size() == 3; });
    EXPECT_EQ(answered, (std::vector<std::string>{"install_update", "update_state", "open_external"}));
    // The second install now holds the turn in its place.
    send("update_state");
    shell.backend->pump();
    EXPECT_EQ(answered.size(), 3u);
    ASSERT_TRUE(finish_install);
    finish_install(nlohmann::ordered_json::object());
    shell.backend->pump_until([&] { return answered.size() == 5; });
    EXPECT_EQ(answered, (std::vector<std::string>{"install_update", "update_state", "open_external", "install_update",
                                                  "update_state"}));
}

// A page looping on a command while an install holds the turn: the line stops at its bound,
// what is over it is refused at once, and the line drains in order once the install ends.
TEST(PageCommands, WaitingRequestsAreBoundedAndTheRestRefused) {
    HeldInstalls held;
    auto& [shell, call, finish_install, handler] = held;
    std::vector<std::pair<bool, std::string>> answers;
    auto send = [&](const std::string& command) {
        handler(shell.app, call.make(command, nlohmann::json::object()),
                Responder([&answers](bool ok, const std::string& text) { answers.emplace_back(ok, text); }));
    };
    send("install_update");
    for (std::size_t i = 0; i < kMaxWaitingRequests + 3; ++i) send("update_state");
    shell.backend->pump();
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& answer : answers) EXPECT_EQ(answer, std::make_pair(false, std::string(kTooManyWaiting)));

    ASSERT_TRUE(finish_install);
    finish_install(nlohmann::ordered_json::object());
    shell.backend->pump_until([&] { return answers.size() == kMaxWaitingRequests + 4; });
    EXPECT_EQ(answers.size(), kMaxWaitingRequests + 4);
    for (std::size_t i = 3; i < answers.size(); ++i) EXPECT_TRUE(answers[i].first) << i;
    // Room again: the next request is taken as usual.
    send("update_state");
    shell.backend->pump();
    EXPECT_EQ(answers.back().first, true);
    EXPECT_EQ(answers.size(), kMaxWaitingRequests + 5);
}

}  // namespace
}  // namespace pelvar::bridge
