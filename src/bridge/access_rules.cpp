/*
 * Turns the access section of the settings into lists of entries per command, then decides page
 * requests against them. Loading reads the contexts of a grant first, then files entries under the
 * commands its permissions allow or deny. The first error abandons the whole load, so a caller
 * never gets a partly filled table. Checking looks up the command in both maps and compares the
 * labels and origin of the request with each entry found.
 */
#include "bridge/access_rules.h"

#include "shell/net/url.h"

namespace pelvar::bridge {
namespace {

constexpr std::string_view kHostPlaceholder = "{frontendHost}";

// Looks in "permissions" before "catalogued", so a name present in both resolves to the first. The
// result points into `access` and is good only while that JSON stays unchanged.
const nlohmann::json* find_permission(const nlohmann::json& access, const std::string& name) {
    for (const char* section : {"permissions", "catalogued"}) {
        auto it = access.find(section);
        if (it == access.end() || !it->is_object()) continue;
        auto found = it->find(name);
        if (found != it->end()) return &*found;
    }
    return nullptr;
}

// A missing key gives an empty list. An item that is not a string throws, which load_access_table
// turns into a failure.
std::vector<std::string> text_list(const nlohmann::json& object, const char* key) {
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end()) return out;
    for (auto& item : *it) out.push_back(item.get<std::string>());
    return out;
}

// A local context wins over any "remote" beside it, which is then not read. Without "local", a
// missing "remote" throws.
Result<AccessContext> read_context(const nlohmann::json& context, const std::string& frontend_host) {
    AccessContext out;
    if (context.value("local", false)) {
        out.local = true;
        return out;
    }
    std::string text = context.at("remote").get<std::string>();
    if (auto at = text.find(kHostPlaceholder); at != std::string::npos)
        text.replace(at, kHostPlaceholder.size(), frontend_host);
    auto pattern = parse_url_pattern(text);
    if (!pattern) return fail(pattern.error());
    out.remote = std::move(pattern.value());
    return out;
}

bool any_glob(const std::vector<std::string>& patterns, const std::string& label) {
    for (auto& pattern : patterns)
        if (glob_matches(pattern, label)) return true;
    return false;
}

// One matching label is enough, web view or window, and empty pattern lists match nothing. The
// origin must then agree too: a local entry never serves a remote page, nor a remote entry a local
// one.
bool entry_matches(const AccessEntry& entry, const IpcRequest& request) {
    if (!any_glob(entry.webviews, request.webview_label) && !any_glob(entry.windows, request.window_label))
        return false;
    if (entry.context.local) return request.local;
    return !request.local && entry.context.remote &&
           url_pattern_matches(*entry.context.remote, request.origin_url);
}

bool any_entry(const std::map<std::string, std::vector<AccessEntry>>& entries, const IpcRequest& request) {
    auto it = entries.find(request.command);
    if (it == entries.end()) return false;
    for (auto& entry : it->second)
        if (entry_matches(entry, request)) return true;
    return false;
}

Result<AccessTable> load(const nlohmann::json& access, const std::string& frontend_url) {
    auto frontend = url::parse_absolute(frontend_url);
    if (!frontend || !frontend->host) return fail("web-app address without a host: " + frontend_url);

    AccessTable table;
    for (auto& grant : access.at("grants")) {
        // Contexts are resolved once per grant because every command of its permissions shares
        // them.
        std::vector<AccessContext> contexts;
        for (auto& context : grant.at("contexts")) {
            auto read = read_context(context, *frontend->host);
            if (!read) return fail(read.error());
            contexts.push_back(std::move(read.value()));
        }
        auto windows = text_list(grant, "windows");
        auto webviews = text_list(grant, "webviews");
        for (auto& name : grant.at("permissions")) {
            const nlohmann::json* permission = find_permission(access, name.get<std::string>());
            if (!permission) return fail("unknown permission in the grant: " + name.get<std::string>());
            // Each command gets one entry per context: two allowed commands in a grant with two
            // contexts add four entries to `allowed`.
            for (auto [key, target] : {std::pair{"allow", &table.allowed}, std::pair{"deny", &table.denied}})
                for (auto& command : text_list(*permission, key))
                    for (auto& context : contexts)
                        (*target)[command].push_back(AccessEntry{context, windows, webviews});
        }
    }
    return table;
}

}  // namespace

Result<AccessTable> load_access_table(const nlohmann::json& access, const std::string& frontend_url) {
    // The settings are data: a malformed table is an error value, not an exception.
    try {
        return load(access, frontend_url);
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("malformed access table: ") + e.what());
    }
}

Status check_access(const AccessTable& table, const IpcRequest& request) {
    // A matching deny entry beats any number of allow entries, whichever grant they came from.
    if (!any_entry(table.denied, request) && any_entry(table.allowed, request)) return ok();
    return fail("Command " + request.command + " not allowed by ACL");
}

// Runs outside the exception handling of the loader, so it tests types before reading and skips
// malformed parts instead of throwing.
bool is_catalogued_command(const nlohmann::json& access, const std::string& command) {
    for (const char* section : {"permissions", "catalogued"}) {
        auto it = access.find(section);
        if (it == access.end() || !it->is_object()) continue;
        for (auto& permission : *it)
            for (const char* key : {"allow", "deny"}) {
                auto list = permission.find(key);
                if (list == permission.end() || !list->is_array()) continue;
                for (auto& name : *list)
                    if (name.is_string() && name.get_ref<const std::string&>() == command) return true;
            }
    }
    return false;
}

}  // namespace pelvar::bridge
