#pragma once

// The page channel's messages as JSON, for web views whose channel is plain message
// passing (WebView2): the page posts {ipc, id, cmd, args, bytes} as text, and the program
// answers {ipc, id, ok, payload}. "ipc" is the key the page's IPC object chose for its
// document, so a late answer never settles a promise of the next document.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelvar {

struct PageMessage {
    // What the answer must carry back; absent when the message was no request of the
    // IPC object (nothing can be answered then).
    nlohmann::json ipc;
    nlohmann::json id;
    // Empty when the request is unreadable: the answer is "invalid request".
    std::optional<std::string> command;
    nlohmann::json args = nlohmann::json::object();
    bool bytes_payload = false;
};

// Nothing when the text is not a message of the IPC object at all.
std::optional<PageMessage> read_page_message(std::string_view text);

// The answer as JSON text. `payload` is the JSON text of the value when `ok`, else the
// failure text, which the page receives verbatim.
std::string page_reply(const PageMessage& message, bool ok, const std::string& payload);

}  // namespace pelvar
