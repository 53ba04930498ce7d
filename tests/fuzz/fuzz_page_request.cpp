// A page request as the relay sends it, attributed and delivered through the shell's
// request channel: the access table decides, then the page command runs on the recording
// shell. Every request gets exactly one answer, and what is answered is valid UTF-8.
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge/page_commands.h"
#include "fuzz.h"
#include "shell/utf8.h"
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
        shell.app.on_request(pelvar::bridge::page_request_handler({record, record, record}));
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
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) return 0;

    pelvar::IpcRequest request;
    request.command = message["cmd"].get<std::string>();
    if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_boolean())
        request.bytes_payload = bytes->get<bool>();
    if (message.contains("args") && message["args"].is_object()) request.args = message["args"];
    // What the platform attributes: the committed address, the window, whether the
    // content is the program's own.
    request.origin_url = message.value("committed", std::string("http://localhost:5173/"));
    std::string label = message.value("window", std::string("main")) == "other" ? "other" : "main";
    request.window_label = request.webview_label = label;
    request.window = harness.shell.backend->find_window(label);
    request.local = message.value("local", false);

    struct Answers {
        std::atomic<int> count{0};
        std::mutex mutex;
        std::string payload;
    };
    auto answers = std::make_shared<Answers>();
    {
        pelvar::Responder responder([answers](bool, const std::string& payload) {
            std::lock_guard lock(answers->mutex);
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
    }
    harness.forget();
    return 0;
}
