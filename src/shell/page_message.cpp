#include "shell/page_message.h"

namespace pelvar {

std::optional<PageMessage> read_page_message(std::string_view text) {
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return std::nullopt;
    auto ipc = message.find("ipc");
    auto id = message.find("id");
    if (ipc == message.end() || !ipc->is_string() || id == message.end() || !id->is_number_integer())
        return std::nullopt;
    PageMessage out;
    out.ipc = *ipc;
    out.id = *id;
    auto command = message.find("cmd");
    if (command == message.end() || !command->is_string()) return out;
    out.command = command->get<std::string>();
    if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_boolean())
        out.bytes_payload = bytes->get<bool>();
    if (auto args = message.find("args"); args != message.end() && args->is_object()) out.args = *args;
    return out;
}

std::string page_reply(const PageMessage& message, bool ok, const std::string& payload) {
    // The value's JSON text goes in as it is, so a record keeps its own key order.
    // A failure text that is not valid UTF-8 still reaches the page, with U+FFFD in place.
    std::string value = ok ? (payload.empty() ? std::string("null") : payload)
                           : nlohmann::json(payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "{\"ipc\":" + message.ipc.dump() + ",\"id\":" + message.id.dump() + ",\"ok\":" + (ok ? "true" : "false") +
           ",\"payload\":" + value + "}";
}

}  // namespace pelvar
