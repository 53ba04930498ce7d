// Sign-in redemptions against a loopback service with the real HTTP client: every
// outcome the user can see, through the same link handling the running app uses.

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>

#include "signin/link_reception.h"
#include "signin/redeem.h"
#include "support/recording_shell.h"
#include "support/release_fixtures.h"

namespace pelvar::signin {
namespace {

// Opens the text of each failure dialog; the tests append the reason they expect.
const std::string kPrefix = "Não consegui entrar com o código: ";

// A free loopback port with nothing listening on it.
int closed_port() {
    // The port is left at zero, so the system picks a free one at bind(). The socket never listens
    // and is closed again, so a later connection to that port is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    // Reads back the port that the system chose; until then the structure still holds zero.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The fake service: each code picks an answer.
class FakeService {
public:
    // Binds before starting the thread, so `port_` is known once the constructor ends, and then
    // waits until the server runs, so that no test connects too early.
    FakeService() {
        server_.Get("/api/desktop/redeem", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            answer(req.get_param_value("code"), res);
        });
        // A second place for the endpoint, under a base address with a path. Its answer ignores
        // the code, and `from=base` tells which route was reached.
        server_.Get("/base/api/desktop/redeem", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(R"({"url":"http://localhost:5173/?from=base"})", "application/json");
        });
        // Redirects to itself for ever. It does not record, so the rounds of a loop are missing
        // from requests() and targets().
        server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~FakeService() {
        // stop() makes the listening call return, so the join can end. Destroying a thread that is
        // still joinable would terminate the program.
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Where the "dead-end" code is redirected: a port where nothing listens.
    std::string dead_end_url() const { return "http://127.0.0.1:" + std::to_string(dead_port_) + "/"; }
    int dead_port() const { return dead_port_; }
    // Counts the recorded calls to the two redeem routes, not redemptions: the code "redirect"
    // comes back to the same route and counts twice.
    int requests() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(targets_.size());
    }
    std::vector<std::string> targets() {
        // Returns a copy made under the lock, since a server thread may be adding to the list.
        std::lock_guard lock(mutex_);
        return targets_;
    }
    std::string last_accept() {
        std::lock_guard lock(mutex_);
        return accept_;
    }

private:
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        // The target is kept as it was sent, query included, so a test can compare the encoding
        // itself: `a+b%26c`, not `a b&c`.
        targets_.push_back(req.target);
        accept_ = req.get_header_value("Accept");
    }
    void answer(const std::string& code, httplib::Response& res) {
        auto json = [&res](int status, const std::string& body) {
            res.status = status;
            res.set_content(body, "application/json");
        };
        // The server has decoded the parameter by now, so "a b&c" matches only if the client
        // encoded both the space and the ampersand properly.
        if (code == "ok" || code == "a b&c") json(200, R"({"url":"http://localhost:5173/?signed-in=1"})");
        else if (code == "elsewhere") json(200, R"({"url":"https://example.com/x"})");
        else if (code == "expired") json(401, R"({"error":"código expirado"})");
        else if (code == "html") {
            // A failure whose body is not JSON and so gives no reason; the dialog has to fall back
            // on the status line.
            res.status = 500;
            res.set_content("<html><body>boom</body></html>", "text/html");
        } else if (code == "empty") json(200, "{}");
        else if (code == "both") json(400, R"({"url":"http://localhost:5173/","error":"código inválido"})");
        else if (code == "relative") json(200, R"({"url":"/signed-in"})");
        else if (code == "number") json(200, R"({"url":5})");
        else if (code == "object") json(201, R"({"url":{"href":"http://localhost:5173/"}})");
        else if (code == "odd") json(299, R"({"note":"no url"})");
        else if (code == "redirect") res.set_redirect("/api/desktop/redeem?code=ok");
        else if (code == "loop") res.set_redirect("/loop");
        else if (code == "dead-end") res.set_redirect(dead_end_url());
        // Answers past what a redemption reads, or a reason far longer than a dialog shows.
        else if (code == "long-error") json(400, R"({"error":")" + std::string(60 * 1024, 'e') + "\"}");
        else if (code == "huge") json(400, R"({"error":")" + std::string(200 * 1024, 'e') + "\"}");
        else if (code == "huge-chunked") {
            // Shared with the provider, which the library calls after this function has returned;
            // a local string would be gone by then.
            auto body = std::make_shared<std::string>(R"({"error":")" + std::string(200 * 1024, 'e') + "\"}");
            res.status = 400;
            res.set_chunked_content_provider("application/json", [body](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                // At most 16 KiB a time: four pieces make exactly the 65536 bytes that a
                // redemption reads, and the fifth goes past them.
                return sink.write(body->data() + offset, std::min<std::size_t>(body->size() - offset, 16 * 1024));
            });
        }
        else json(404, R"({"detail":"not found"})");
    }

    httplib::Server server_;
    int port_ = 0;
    // Chosen once for each service, so the redirect and the error text that a test expects name
    // the same port.
    int dead_port_ = closed_port();
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> targets_;
    std::string accept_;
};

// The label "main" is the name under which the tests look the window up again.
WindowConfig main_window_config() {
    WindowConfig config;
    config.label = "main";
    config.url = "http://localhost:5173/";
    config.title = "Pelvar";
    return config;
}

// What the user would notice of a redemption: the addresses loaded, whether the window came
// forward, and the dialog messages.
struct Outcome {
    std::vector<std::string> loaded;
    bool focused = false;
    std::vector<std::string> dialogs;
};

class Redeem : public ::testing::Test {
protected:
    void SetUp() override {
        // Made directly and not through create_main_window(), so `windows_built` stays 0 and
        // counts only the windows that the code under test asks for.
        auto made = shell.app.create_window(main_window_config());
        ASSERT_TRUE(made);
        use_api(service.base());
    }
    // The variable belongs to the whole process, so it is removed to keep it from reaching the
    // next test.
    void TearDown() override { unsetenv("PELVAR_API_URL"); }

    void use_api(const std::string& base) { setenv("PELVAR_API_URL", base.c_str(), 1); }

    CreateMainWindow create_main_window() {
        return [this](App app) -> Result<std::shared_ptr<WebWindow>> {
            // Counted before the attempt, so a creation that fails counts as well.
            ++windows_built;
            return app.create_window(main_window_config());
        };
    }

    // Runs one redemption as the app does (a detached task) and waits for its end.
    Outcome redeem(const std::string& code) {
        std::atomic<bool> done = false;
        App app = shell.app;
        auto create = create_main_window();
        // The task gets its own copies of the app, the code and the window maker. Only `done` is
        // shared, and it is set last, so outcome() reads the state after the redemption has ended.
        app.spawn([app, code, create, &done] {
            redeem_code(app, code, create);
            done = true;
        });
        EXPECT_TRUE(shell.backend->pump_until([&] { return done.load(); }));
        return outcome();
    }

    // Reports everything recorded so far, not just the last redemption. Tests that loop over cases
    // therefore clear the calls or the errors before each one.
    Outcome outcome() {
        Outcome out;
        // Without a main window nothing was loaded or focused, and the defaults say so.
        if (auto window = shell.backend->recording_window("main")) {
            out.loaded = window->args_of("load_url");
            out.focused = !window->args_of("focus").empty();
        }
        std::lock_guard lock(shell.dialogs->mutex);
        for (auto& [title, message] : shell.dialogs->errors) {
            // The title is checked here, once for every dialog that a test collects.
            EXPECT_EQ(title, "Pelvar");
            out.dialogs.push_back(message);
        }
        return out;
    }

    FakeService service;
    testing::RecordingShell shell;
    // Atomic because the window maker may be called from the redemption's task while the test
    // reads the count.
    std::atomic<int> windows_built = 0;
};

TEST_F(Redeem, SuccessLoadsTheAnswerAndFocusesTheWindow) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ok", "http://localhost:5173/?signed-in=1"},
        {"redirect", "http://localhost:5173/?signed-in=1"},
        // Another origin is still loaded: the navigation policy sends it to the browser.
        {"elsewhere", "https://example.com/x"},
    };
    for (const auto& [code, url] : cases) {
        SCOPED_TRACE(code);
        // Drops the calls of the case before, so the comparison below proves exactly one load.
        shell.backend->recording_window("main")->calls.clear();
        Outcome out = redeem(code);
        EXPECT_EQ(out.loaded, std::vector<std::string>{url});
        EXPECT_TRUE(out.focused);
        EXPECT_TRUE(out.dialogs.empty());
    }
    // Looks at the last recorded request, the one for "elsewhere".
    EXPECT_EQ(service.last_accept(), "*/*");
}

TEST_F(Redeem, EveryFailureShowsOneDialogWithItsReason) {
    // The service's own error text comes first, even when a url stands beside it ("both"). Without
    // a usable error or url the status line is the reason, also for a success such as 200 or 201,
    // and a status with no known name, like 299, still gets a text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"expired", "código expirado"},
        {"html", "HTTP 500 Internal Server Error"},
        {"empty", "HTTP 200 OK"},
        {"both", "código inválido"},
        {"relative", "relative URL without a base"},
        {"number", "HTTP 200 OK"},
        {"object", "HTTP 201 Created"},
        {"odd", "HTTP 299 <unknown status code>"},
        {"unknown", "HTTP 404 Not Found"},
        {"loop", "Maximum (10) redirects followed"},
    };
    for (const auto& [code, reason] : cases) {
        SCOPED_TRACE(code);
        shell.dialogs->errors.clear();
        Outcome out = redeem(code);
        // Compares the whole list, so a second dialog would fail the case too.
        EXPECT_EQ(out.dialogs, std::vector<std::string>{kPrefix + reason});
        EXPECT_TRUE(out.loaded.empty());
        EXPECT_FALSE(out.focused);
    }
}

// A service cannot hold the event loop with an endless reason: the answer is read up to
// its bound, and the dialog shows at most kDialogReasonLimit bytes of the reason.
TEST_F(Redeem, OversizedAnswersAreBoundedBeforeTheDialog) {
    // "long-error" is 60 KiB of text plus 12 bytes of JSON, 61452 in all: below the 65536 that are
    // read, so it arrives whole and only the dialog shortens it. "huge" has 204800 + 12 = 204812
    // bytes and is refused by its announced length, while "huge-chunked" is refused as it passes
    // the bound.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"long-error", std::string(kDialogReasonLimit, 'e') + "…"},
        {"huge", "resposta grande demais: o servidor anuncia 204812 bytes, e o limite é 65536"},
        {"huge-chunked", "resposta grande demais: passa de 65536 bytes"},
    };
    for (const auto& [code, reason] : cases) {
        SCOPED_TRACE(code);
        shell.dialogs->errors.clear();
        Outcome out = redeem(code);
        EXPECT_EQ(out.dialogs, std::vector<std::string>{kPrefix + reason});
        EXPECT_TRUE(out.loaded.empty());
    }
}

TEST_F(Redeem, TheCodeIsSentFormUrlencodedUnderTheApiBase) {
    redeem("a b&c");
    // The extra slashes at the end of the base must not show up in the path: the target expected
    // below has a single one before `api`.
    use_api(service.base() + "/base//");
    Outcome out = redeem("x");
    EXPECT_EQ(service.targets(), (std::vector<std::string>{"/api/desktop/redeem?code=a+b%26c",
                                                           "/base/api/desktop/redeem?code=x"}));
    // The first redemption loaded an address as well and the calls were not cleared, so only the
    // last entry belongs to this one.
    EXPECT_EQ(out.loaded.back(), "http://localhost:5173/?from=base");
}

TEST_F(Redeem, NoRequestWhenTheEndpointDoesNotParse) {
    // With an empty base the endpoint has no scheme or host. The redemption fails while reading
    // the address, and the service's count stays at zero.
    use_api("");
    Outcome out = redeem("ok");
    EXPECT_EQ(out.dialogs, std::vector<std::string>{kPrefix + "relative URL without a base"});
    EXPECT_EQ(service.requests(), 0);
}

TEST_F(Redeem, UnreachableServiceShowsTheClientError) {
    // The service itself down, and a service whose redirect points at a dead host: no
    // response arrives either way, so the connection error is the reason, not the 302.
    std::string port = std::to_string(closed_port());
    // Each case gives the API base, the code, and the port that the error must name. In the second
    // that is the port of the redirect's target, not the service's own.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"http://127.0.0.1:" + port, "ok", port},
        {service.base(), "dead-end", std::to_string(service.dead_port())},
    };
    for (const auto& [api, code, dead_port] : cases) {
        SCOPED_TRACE(code);
        shell.dialogs->errors.clear();
        use_api(api);
        Outcome out = redeem(code);
        ASSERT_EQ(out.dialogs.size(), 1u);
        // rfind() from position 0 tests for a prefix. What the client adds after the port is not
        // compared.
        EXPECT_EQ(out.dialogs[0].rfind(kPrefix + "Failed to connect to 127.0.0.1 port " + dead_port, 0), 0u)
            << out.dialogs[0];
    }
}

TEST_F(Redeem, AServiceWhoseCertificateIsNotTrustedIsRefused) {
    testing::TempDir dir;
    // The client is never told of this authority, so the handshake has to fail. The route would
    // answer with a loadable address, so an accepted certificate would show up as a load.
    testing::LoopbackServer tls(testing::make_test_ca(dir.path));
    tls.routes().Get("/api/desktop/redeem", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"url":"http://localhost:5173/"})", "application/json");
    });
    tls.start();
    use_api(tls.url(""));
    Outcome out = redeem("ok");
    ASSERT_EQ(out.dialogs.size(), 1u);
    EXPECT_EQ(out.dialogs[0].rfind(kPrefix + "SSL certificate problem", 0), 0u) << out.dialogs[0];
    EXPECT_TRUE(out.loaded.empty());
}

TEST_F(Redeem, AMissingMainWindowIsBuiltFirst) {
    // Closes the window that SetUp made, so the redemption has to ask for one before it can load
    // the answer.
    shell.backend->close_window("main");
    Outcome out = redeem("ok");
    EXPECT_EQ(windows_built, 1);
    EXPECT_EQ(out.loaded, std::vector<std::string>{"http://localhost:5173/?signed-in=1"});
    EXPECT_TRUE(out.focused);
}

TEST_F(Redeem, AMainWindowThatCannotBeBuiltEndsTheTaskQuietly) {
    shell.backend->close_window("main");
    shell.backend->fail_window_creation = true;
    Outcome out = redeem("ok");
    // One attempt was made and failed. Together with the zero requests below, this shows that the
    // window comes first: the code is not sent when there is nowhere to show the answer.
    EXPECT_EQ(windows_built, 1);
    EXPECT_TRUE(out.dialogs.empty());
    EXPECT_EQ(service.requests(), 0);
}

// Stands in for the platform's deep-link facility: the test delivers the links.
struct ScriptedDeepLinks : DeepLinks {
    // Fails on purpose: the test goes on to expect both launch links and later deliveries to work,
    // so a failed registration must not stop either.
    Status register_schemes() override {
        ++registrations;
        return fail("no desktop here");
    }
    Result<std::vector<std::string>> launch_links() override { return launch; }
    // Kept so the test can call it later, as the platform would when a link is opened.
    void set_listener(std::function<void(std::vector<std::string>)> l) override { listener = std::move(l); }
    void offer_arguments(const std::vector<std::string>&) override {}

    int registrations = 0;
    std::vector<std::string> launch;
    std::function<void(std::vector<std::string>)> listener;
};

TEST_F(Redeem, LaunchLinksAndDeliveriesStartOneRedemptionPerSignInLink) {
    auto links = std::make_shared<ScriptedDeepLinks>();
    // Only the first is a sign-in link. The second has another host, and a request for it would
    // upset the counts below.
    links->launch = {"pelvar://login?code=ok", "pelvar://other?code=ok"};
    // Has to come before register_deep_links(), which is given only the app and finds the facility
    // through it.
    shell.app.provide<DeepLinks>(links);
    register_deep_links(shell.app, create_main_window());
    EXPECT_EQ(links->registrations, 1);
    ASSERT_TRUE(links->listener);
    // Waits for the launch link's request before delivering more, which makes it the first target
    // recorded.
    ASSERT_TRUE(shell.backend->pump_until([&] { return service.requests() == 1; }));

    // Three of the four are redeemed. `LOGIN` in capitals is not taken for a sign-in link, and of
    // two `code` values the first counts, so "unknown" is sent and not "ok".
    links->listener({"pelvar://login?code=a+b%26c", "pelvar://LOGIN?code=ok", "pelvar://login?code=expired",
                     "pelvar://login/?x=1&code=unknown&code=ok"});
    // Four requests are the one from launch and three delivered. The two dialogs belong to
    // "expired" and "unknown"; "a b&c" succeeds and shows none.
    ASSERT_TRUE(shell.backend->pump_until([&] {
        std::lock_guard lock(shell.dialogs->mutex);
        return service.requests() == 4 && shell.dialogs->errors.size() == 2;
    }));
    auto targets = service.targets();
    // The delivered links are redeemed independently and may arrive in a different order, so all
    // but the launch target are sorted before comparing.
    std::sort(targets.begin() + 1, targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/desktop/redeem?code=ok",
                                                 "/api/desktop/redeem?code=a+b%26c",
                                                 "/api/desktop/redeem?code=expired",
                                                 "/api/desktop/redeem?code=unknown"}));
}

TEST_F(Redeem, ASecondLaunchBringsTheMainWindowForward) {
    on_second_instance(shell.app, {"/usr/bin/pelvar"}, "/");
    auto window = shell.backend->recording_window("main");
    // The order matters as well: the window is restored first and focused after. Nothing else was
    // called on it since SetUp.
    EXPECT_EQ(window->calls, (std::vector<std::pair<std::string, std::string>>{{"unminimize", ""}, {"focus", ""}}));
    shell.backend->close_window("main");
    on_second_instance(shell.app, {"/usr/bin/pelvar"}, "/");
    // With the main window closed, a second launch builds no new one: the single creation on
    // record is SetUp's.
    EXPECT_TRUE(shell.backend->created.size() == 1);
}

}  // namespace
}  // namespace pelvar::signin
