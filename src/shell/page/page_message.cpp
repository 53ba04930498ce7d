/*
 * Turns the text a page posts into a PageMessage and builds the JSON text of the answer. Reading
 * first swaps lone surrogate escapes in a private copy, because the JSON reader refuses them. It
 * then parses through a SAX handler that builds the value tree, and checks the members it needs.
 * The ipc and id found there go back unchanged in the reply, so the page can match it to its
 * request.
 */
#include "shell/page/page_message.h"

#include <algorithm>
#include <vector>

namespace pelvar {

namespace {

// The code unit of the "\\uXXXX" escape at `at` (a backslash), or -1 when there is none.
int escaped_unit(std::span<const char> text, std::size_t at) {
    // The length test comes first, so a start at or past the end gives -1 without a read; the
    // look-ahead for a low surrogate relies on that.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return -1;
        // Four digits give at most 0xFFFF, so -1 is never a real unit: "00e9" runs 0, 0, 14, then
        // 14 * 16 + 9 = 233.
        unit = unit * 16 + digit;
    }
    return unit;
}

// Calls `lone(at)` for each lone surrogate escape, in order.
template <typename F>
void each_lone_surrogate(std::span<const char> text, F lone) {
    // Moves by whole escapes, so i never lands on the second backslash of an escaped backslash and
    // takes the plain text behind it for an escape.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        int unit = escaped_unit(text, i);
        if (unit < 0) {
            i += 2;  // any other escape, an escaped backslash included
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int low = escaped_unit(text, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 12;
                continue;
            }
            lone(i);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            lone(i);
        }
        i += 6;
    }
}

// nlohmann's own DOM builder copies each string the reader hands it; this one moves them.
class MovingDomBuilder {
public:
    using json = nlohmann::json;

    explicit MovingDomBuilder(json& root) : root_(root) {}

    // add returns the address of the stored value, never null, so these handlers tell the reader
    // to go on.
    bool null() { return add(nullptr) != nullptr; }
    bool boolean(bool value) { return add(value) != nullptr; }
    bool number_integer(json::number_integer_t value) { return add(value) != nullptr; }
    bool number_unsigned(json::number_unsigned_t value) { return add(value) != nullptr; }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(value) != nullptr; }
    bool string(json::string_t& value) { return add(std::move(value)) != nullptr; }
    bool binary(json::binary_t& value) { return add(json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) {
        // add runs before the push, so the new object is stored in the container open until now
        // and only then becomes the innermost one.
        open_.push_back(add(json::object()));
        return true;
    }
    // One pending name is enough: add uses it for the value that follows, even a nested object,
    // before the reader reports another name.
    bool key(json::string_t& name) {
        key_ = std::move(name);
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back(add(json::array()));
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Stores the value as the root when no container is open, else at the end of an open array or
    // under key_ in an open object. For {"a":[1]} the object becomes the root, the array goes
    // under "a" and 1 is appended to it.
    json* add(json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        // A repeated key keeps its last value, as nlohmann's own reader does.
        json& slot = container[key_];
        slot = std::move(value);
        return &slot;
    }

    json& root_;
    // Outermost first. The pointers stay valid because only the innermost container grows, and
    // growing an array moves its finished elements, never one still open.
    std::vector<json*> open_;
    json::string_t key_;
};

}  // namespace

nlohmann::json read_request_json(std::string_view text) {
    nlohmann::json root;
    MovingDomBuilder builder(root);
    // A failed parse can leave root half built, so it is dropped for a discarded value, which
    // read_page_message turns away as no object.
    if (!nlohmann::json::sax_parse(text, &builder)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return root;
}

void replace_lone_surrogate_escapes(std::span<char> json_text) {
    each_lone_surrogate(json_text, [&](std::size_t at) {
        static constexpr char kReplacement[] = "\\uFFFD";
        // The count of 6 leaves out the literal's closing zero byte. The walk resumes behind the
        // escape, so it does not read what is written here.
        std::copy(kReplacement, kReplacement + 6, json_text.begin() + static_cast<std::ptrdiff_t>(at));
    });
}

bool has_lone_surrogate_escape(std::string_view json_text) {
    bool found = false;
    each_lone_surrogate(std::span<const char>(json_text.data(), json_text.size()), [&](std::size_t) { found = true; });
    return found;
}

std::optional<PageMessage> read_page_message(std::string_view text) {
    // Declared outside the branch because text may point into it until parsing is done.
    std::string repaired;
    if (has_lone_surrogate_escape(text)) {
        repaired = text;
        replace_lone_surrogate_escapes(repaired);
        text = repaired;
    }
    auto message = read_request_json(text);
    if (!message.is_object()) return std::nullopt;
    auto ipc = message.find("ipc");
    auto id = message.find("id");
    // An id written as 1.0 is read as a float and does not count as an integer.
    if (ipc == message.end() || !ipc->is_string() || id == message.end() || !id->is_number_integer())
        return std::nullopt;
    PageMessage out;
    out.ipc = *ipc;
    out.id = *id;
    auto command = message.find("cmd");
    // From here on the request can be answered, so a bad cmd returns the message with command
    // unset, and a wrongly typed bytes or args keeps its default.
    if (command == message.end() || !command->is_string()) return out;
    out.command = command->get<std::string>();
    if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_boolean())
        out.bytes_payload = bytes->get<bool>();
    if (auto args = message.find("args"); args != message.end() && args->is_object()) out.args = *args;
    return out;
}

// With ipc "k", id 7, ok false and the payload text no, this gives
// {"ipc":"k","id":7,"ok":false,"payload":"no"}. An empty payload with ok true becomes null, as a
// member without a value is not JSON.
std::string page_reply(const PageMessage& message, bool ok, const std::string& payload) {
    // The value's JSON text goes in as it is, so a record keeps its own key order.
    // A failure text that is not valid UTF-8 still reaches the page, with U+FFFD in place.
    std::string value = ok ? (payload.empty() ? std::string("null") : payload)
                           : nlohmann::json(payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "{\"ipc\":" + message.ipc.dump() + ",\"id\":" + message.id.dump() + ",\"ok\":" + (ok ? "true" : "false") +
           ",\"payload\":" + value + "}";
}

}  // namespace pelvar
