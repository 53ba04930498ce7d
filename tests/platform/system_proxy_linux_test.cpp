// The program's own requests follow the desktop's proxy settings, read by GIO as the web
// view reads them: a private GNOME setting (GSettings' keyfile back-end) and a loopback
// proxy that records what it is asked. Each test runs in a process of its own, so the
// settings are in place before GIO first looks.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "shell/net/http_client.h"
#include "shell/net/system_proxy.h"
#include "support/release_fixtures.h"

namespace pelvar {
namespace {

namespace fs = std::filesystem;

// Takes one connection, keeps the first line of what it is asked and refuses it.
class RecordingProxy {
public:
    RecordingProxy() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no loopback proxy");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            int peer = ::accept(listener_, nullptr, nullptr);
            std::string asked;
            char buffer[1024];
            while (peer >= 0 && asked.find("\r\n\r\n") == std::string::npos) {
                auto got = ::read(peer, buffer, sizeof buffer);
                if (got <= 0) break;
                asked.append(buffer, static_cast<std::size_t>(got));
            }
            const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            if (peer >= 0) {
                (void)!::write(peer, refusal.data(), refusal.size());
                ::close(peer);
            }
            first_line_.set_value(asked.substr(0, asked.find("\r\n")));
        });
    }
    ~RecordingProxy() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    std::string first_line() {
        auto line = first_line_.get_future();
        return line.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? line.get() : "<nothing asked>";
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::promise<std::string> first_line_;
    std::thread thread_;
};

// The desktop: GNOME, whose proxy settings name the loopback proxy for every host.
void use_gnome_proxy(const fs::path& config, int port) {
    fs::create_directories(config / "glib-2.0" / "settings");
    const std::string at = "host='127.0.0.1'\nport=" + std::to_string(port) + "\n";
    testing::write_file(config / "glib-2.0" / "settings" / "keyfile",
                        "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n[system/proxy/http]\n" + at +
                            "\n[system/proxy/https]\n" + at);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    for (const char* variable : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"})
        ::unsetenv(variable);
}

TEST(SystemProxyLinux, ARedemptionGoesThroughTheProxyTheDesktopNames) {
    testing::TempDir dir;
    RecordingProxy proxy;
    use_gnome_proxy(dir.path / "config", proxy.port());
    const std::string redeem = "https://api.pelvar.test/api/desktop/redeem?code=abc";

    EXPECT_EQ(system_proxy_for(redeem), "http://127.0.0.1:" + std::to_string(proxy.port()));
    auto answered = std::async(std::launch::async, [&] {
        return http::get(redeem, {}, [](const http::Head&) { return true; }, [](auto) {});
    });
    EXPECT_EQ(proxy.first_line(), "CONNECT api.pelvar.test:443 HTTP/1.1");
    EXPECT_FALSE(answered.get().ok());
}

}  // namespace
}  // namespace pelvar
