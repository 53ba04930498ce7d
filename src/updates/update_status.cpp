#include "updates/update_status.h"

#include "shell/base/utf8.h"

namespace pelvar {

namespace {

// Texts reach the record from servers, archives and libraries (a JSON parser's message
// quotes the bytes it choked on). The JSON writer throws on invalid UTF-8, which would
// silence every later push, so each text is made valid as it enters.
void make_texts_valid(UpdateStatus& s) {
    auto fix = [](std::string& text) {
        if (!is_valid_utf8(text)) text = to_valid_utf8(text);
    };
    fix(s.version);
    fix(s.status);
    for (auto* text : {&s.latest, &s.error, &s.download_url})
        if (*text) fix(**text);
}

nlohmann::ordered_json ordered(const UpdateStatus& s) {
    auto text_or_null = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["version"] = s.version;
    j["status"] = s.status;
    j["latest"] = text_or_null(s.latest);
    j["progress"] = s.progress ? nlohmann::ordered_json(*s.progress) : nlohmann::ordered_json(nullptr);
    j["error"] = text_or_null(s.error);
    j["downloadUrl"] = text_or_null(s.download_url);
    j["checkedAt"] =
        s.checked_at ? nlohmann::ordered_json(*s.checked_at) : nlohmann::ordered_json(nullptr);
    return j;
}

// The record is pushed for every chunk of a download, so its JSON is written directly
// rather than built as a JSON value first; the escapes are the JSON writer's, which
// to_json_value still uses.
void append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += kHex[(c >> 4) & 0xf];
                out += kHex[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void append_member(std::string& out, std::string_view key, const std::optional<std::string>& text) {
    out += key;
    if (text)
        append_string(out, *text);
    else
        out += "null";
}

template <class Number>
void append_member(std::string& out, std::string_view key, const std::optional<Number>& number) {
    out += key;
    out += number ? std::to_string(*number) : "null";
}

}  // namespace

Result<std::string> to_json(const UpdateStatus& status) {
    for (const auto* text : {&status.version, &status.status})
        if (!is_valid_utf8(*text)) return fail("invalid UTF-8 in the update record");
    for (const auto* text : {&status.latest, &status.error, &status.download_url})
        if (*text && !is_valid_utf8(**text)) return fail("invalid UTF-8 in the update record");
    std::string out;
    out.reserve(192);
    out += "{\"version\":";
    append_string(out, status.version);
    out += ",\"status\":";
    append_string(out, status.status);
    append_member(out, ",\"latest\":", status.latest);
    append_member(out, ",\"progress\":", status.progress);
    append_member(out, ",\"error\":", status.error);
    append_member(out, ",\"downloadUrl\":", status.download_url);
    append_member(out, ",\"checkedAt\":", status.checked_at);
    out += '}';
    return out;
}

nlohmann::ordered_json to_json_value(const UpdateStatus& status) {
    // The record's texts are kept valid as they enter, so the value is used as built; a
    // record made elsewhere with invalid UTF-8 (which JSON cannot hold) gets U+FFFD instead
    // of failing the reply.
    bool valid = is_valid_utf8(status.version) && is_valid_utf8(status.status);
    for (const auto* text : {&status.latest, &status.error, &status.download_url})
        if (*text && !is_valid_utf8(**text)) valid = false;
    if (valid) return ordered(status);
    return nlohmann::ordered_json::parse(
        ordered(status).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void initialize_update_status(App app) {
    auto& updates = app.state<Updates>();
    std::lock_guard lock(updates.record_mutex);
    updates.record.version = app.version();
    updates.record.status = "idle";
    make_texts_valid(updates.record);
}

UpdateStatus snapshot(App app) {
    auto& updates = app.state<Updates>();
    std::lock_guard lock(updates.record_mutex);
    return updates.record;
}

UpdateStatus set_update_status(App app, const std::function<void(UpdateStatus&)>& change) {
    auto& updates = app.state<Updates>();
    UpdateStatus copy;
    {
        std::lock_guard lock(updates.record_mutex);
        change(updates.record);
        make_texts_valid(updates.record);
        copy = updates.record;
    }
    push_update_status(app, copy);
    return copy;
}

void push_update_status(App app, const UpdateStatus& status) {
    auto json = to_json(status);
    if (!json) return;
    std::string script =
        "window.__pelvarUpdateState && window.__pelvarUpdateState(" + json.value() + ")";
    // A worker queues the evaluation instead of waiting for the event loop to find the
    // window; the queue keeps each thread's pushes in order.
    auto evaluate = [app, script] {
        if (auto window = app.window("main")) (void)window->eval(script);
    };
    if (app.on_event_loop_thread())
        evaluate();
    else
        app.post(evaluate);
    (void)app.emit(kUpdateStateEvent, json.value());
}

}  // namespace pelvar
