/*
 * Opens a TCP stream to the address in PELVAR_WEBVIEW2_ENGINE and carries newline-ended text both
 * ways. connect makes the socket and starts a thread in read_lines, which hands complete lines to
 * on_line; send writes from the caller's thread, and the destructor closes the socket to end the
 * reader. winsock2.h must come before windows.h, which engine_link.h includes, or the older
 * winsock declarations clash with it.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "engine_link.h"
#include "standin.h"

namespace standin {
namespace {

std::wstring engine_address() { return environment_variable(L"PELVAR_WEBVIEW2_ENGINE"); }

}  // namespace

bool EngineLink::wanted() { return !engine_address().empty(); }

std::shared_ptr<EngineLink> EngineLink::connect(std::function<void(std::string line)> on_line) {
    const std::string address = utf8(engine_address());
    if (!address.starts_with("tcp:")) return nullptr;
    // In "tcp:localhost:9000" the last colon is at 13, so the host is the 9 characters from index
    // 4 and the port is "9000". "tcp:9000" (colon at 3) and an empty host (colon at 4) are
    // refused.
    const std::size_t colon = address.rfind(':');
    if (colon <= 4) return nullptr;
    const std::string host = address.substr(4, colon - 4);
    const std::string port = address.substr(colon + 1);
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return nullptr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return nullptr;
    const SOCKET socket = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    const bool connected = socket != INVALID_SOCKET &&
                           ::connect(socket, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
    freeaddrinfo(found);
    if (!connected) {
        if (socket != INVALID_SOCKET) closesocket(socket);
        return nullptr;
    }
    const BOOL no_delay = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
    std::shared_ptr<EngineLink> link(new EngineLink(socket));
    // Set before the thread starts, because read_lines uses it without a lock.
    link->on_line_ = std::move(on_line);
    link->reader_ = CreateThread(nullptr, 0, &EngineLink::read_lines, link.get(), 0, nullptr);
    return link;
}

EngineLink::~EngineLink() {
    // Closing the socket ends the reader's recv; it touches nothing of ours after that.
    shutdown(socket_, SD_BOTH);
    closesocket(socket_);
    if (reader_) {
        WaitForSingleObject(reader_, 5000);
        CloseHandle(reader_);
    }
}

void EngineLink::send(const std::string& line) {
    const std::string whole = line + "\n";
    std::size_t sent = 0;
    // One call may accept only part of the line; on an error the rest is dropped without telling
    // the caller.
    while (sent < whole.size()) {
        const int n = ::send(socket_, whole.data() + sent, static_cast<int>(whole.size() - sent), 0);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

DWORD WINAPI EngineLink::read_lines(void* self) {
    auto* link = static_cast<EngineLink*>(self);
    std::string pending;
    char buffer[65536];
    for (;;) {
        const int n = recv(link->socket_, buffer, sizeof buffer, 0);
        if (n <= 0) return 0;
        pending.append(buffer, static_cast<std::size_t>(n));
        // A recv may end mid-line: after "a\nb", "a" is delivered and "b" waits in pending for its
        // newline.
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty()) link->on_line_(std::move(line));
        }
    }
}

}  // namespace standin
