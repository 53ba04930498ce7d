// A page request as the page sends it (WebKitGTK's relay: {cmd, args, bytes}; WebView2's
// message: {ipc, id, cmd, args, bytes}), attributed and delivered through the shell's
// request channel: the access table decides, then the page command runs on the recording
// shell. Every request gets exactly one answer, valid UTF-8, and the WebView2 reply built
// from it is valid JSON.
#include <atomic>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge/page_commands.h"
#include "fuzz.h"
#include "shell/base/utf8.h"
#include "shell/page/page_message.h"
#include "support/recording_shell.h"

namespace {

using nlohmann::json;
using pelvar::App;

struct Harness {
    Harness() {
        auto record = [](App app) {
            nlohmann::ordered_json value;
            value["version"] = app.version();
            value["status"] = "idle";
            return value;
        };
        auto install = [record](App app, std::function<void(nlohmann::ordered_json)> answer) { answer(record(app)); };
        shell.app.on_request(pelvar::bridge::page_request_handler({record, record, install}));
        for (const char* label : {"main", "other"}) {
            pelvar::WindowConfig config;
            config.label = label;
            (void)shell.app.create_window(config);
        }
    }
    // Recordings would grow over a long run.
    void forget() {
        for (auto& window : shell.backend->created) {
            std::lock_guard lock(window->mutex);
            window->calls.clear();
        }
        std::lock_guard opener(shell.opener->mutex);
        shell.opener->opened.clear();
        shell.opener->revealed.clear();
        std::lock_guard notifier(shell.notifier->mutex);
        shell.notifier->shown.clear();
        std::lock_guard dialogs(shell.dialogs->mutex);
        shell.dialogs->save_requests.clear();
    }
    pelvar::testing::RecordingShell shell;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    auto message = json::parse(as_text(data, size), nullptr, false);
    auto posted = pelvar::read_page_message(as_text(data, size));
    pelvar::IpcRequest request;
    if (posted) {
        if (!posted->command) {
            FUZZ_CHECK(json::accept(pelvar::page_reply(*posted, false, "invalid request")));
            return 0;
        }
        request.command = *posted->command;
        request.args = posted->args;
        request.bytes_payload = posted->bytes_payload;
    } else {
        if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) return 0;
        request.command = message["cmd"].get<std::string>();
        if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_boolean())
            request.bytes_payload = bytes->get<bool>();
        if (message.contains("args") && message["args"].is_object()) request.args = message["args"];
    }
    // What the platform attributes: the committed address, the window, whether the
    // content is the program's own.
    auto text_of = [&message](const char* key, const char* fallback) {
        auto it = message.find(key);
        return it != message.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    request.origin_url = text_of("committed", "http://localhost:5173/");
    std::string label = text_of("window", "main") == "other" ? "other" : "main";
    request.window_label = request.webview_label = label;
    request.window = harness.shell.backend->find_window(label);
    auto local = message.find("local");
    request.local = local != message.end() && local->is_boolean() && local->get<bool>();

    struct Answers {
        std::atomic<int> count{0};
        std::mutex mutex;
        bool ok = false;
        std::string payload;
    };
    auto answers = std::make_shared<Answers>();
    {
        pelvar::Responder responder([answers](bool ok, const std::string& payload) {
            std::lock_guard lock(answers->mutex);
            answers->ok = ok;
            answers->payload = payload;
            ++answers->count;
        });
        harness.shell.backend->sinks.request(std::move(request), std::move(responder));
    }
    // The loop's jobs run here; a worker's answer may come without one, so no long waits.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answers->count.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        harness.shell.backend->pump();
        if (answers->count.load() == 0) std::this_thread::yield();
    }
    FUZZ_CHECK(answers->count.load() > 0);
    harness.shell.backend->pump();
    FUZZ_CHECK(answers->count.load() == 1);
    {
        std::lock_guard lock(answers->mutex);
        FUZZ_CHECK(pelvar::is_valid_utf8(answers->payload));
        if (posted) FUZZ_CHECK(json::accept(pelvar::page_reply(*posted, answers->ok, answers->payload)));
    }
    harness.forget();
    return 0;
}
