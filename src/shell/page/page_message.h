#pragma once

// The page channel's messages as JSON, for web views whose channel is plain message
// passing (WebView2): the page posts {ipc, id, cmd, args, bytes} as text, and the program
// answers {ipc, id, ok, payload}. "ipc" is the key the page's IPC object chose for its
// document, so a late answer never settles a promise of the next document.

#include <optional>
#include <span>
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

// JSON.stringify writes a lone surrogate of a page's string as a \udXXX escape, which
// a JSON reader bound to UTF-8 refuses. Each such escape becomes \uFFFD in place (the
// same length), so the request is read as the page sent it, with U+FFFD where no UTF-8
// can hold it; paired escapes and an escaped backslash before "u" stay as they are.
void replace_lone_surrogate_escapes(std::span<char> json_text);
bool has_lone_surrogate_escape(std::string_view json_text);

// Reads JSON text like nlohmann::json::parse (a discarded value when it is not JSON), but
// moves each string out of the reader's buffer instead of copying it: a request carrying
// a payload of many megabytes holds it once, not twice.
nlohmann::json read_request_json(std::string_view text);

// Nothing when the text is not a message of the IPC object at all.
std::optional<PageMessage> read_page_message(std::string_view text);

// The answer as JSON text. `payload` is the JSON text of the value when `ok`, else the
// failure text, which the page receives verbatim.
std::string page_reply(const PageMessage& message, bool ok, const std::string& payload);

}  // namespace pelvar
