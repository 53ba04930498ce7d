// The engine mode's connection: one TCP stream per web view to the driver that runs a real
// Chromium (tests/windows/engine), one JSON object per line each way.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace standin {

class EngineLink {
public:
    // Connects to the address PELVAR_WEBVIEW2_ENGINE names ("tcp:HOST:PORT"); null when the
    // variable is unset or nobody answers. on_line runs on the reader thread, for each line.
    static std::shared_ptr<EngineLink> connect(std::function<void(std::string line)> on_line);
    ~EngineLink();
    EngineLink(const EngineLink&) = delete;
    EngineLink& operator=(const EngineLink&) = delete;

    // Sends one line (a JSON object, without its newline).
    void send(const std::string& line);
    // The engine mode is on for this process.
    static bool wanted();

private:
    explicit EngineLink(std::uintptr_t socket) : socket_(socket) {}
    static DWORD WINAPI read_lines(void* self);

    std::uintptr_t socket_;  // a SOCKET; winsock2.h stays out of this header
    HANDLE reader_ = nullptr;
    std::function<void(std::string)> on_line_;
};

}  // namespace standin
