#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/url_pattern.h"
#include "shell/base/result.h"
#include "shell/page/ipc.h"

namespace pelvar::bridge {

// Where a page comes from: the program's own content, or a remote address the pattern accepts.
struct AccessContext {
    bool local = false;
    std::optional<UrlPattern> remote;
};

struct AccessEntry {
    AccessContext context;
    std::vector<std::string> windows;   // glob patterns of window labels
    std::vector<std::string> webviews;  // glob patterns of web-view labels
};

// The grant resolved to entry lists per command name. Fixed at build time.
struct AccessTable {
    std::map<std::string, std::vector<AccessEntry>> allowed;
    std::map<std::string, std::vector<AccessEntry>> denied;
};

// Reads the table of the embedded settings. "{frontendHost}" in a remote pattern stands
// for the host of the web-app address.
Result<AccessTable> load_access_table(const nlohmann::json& access, const std::string& frontend_url);

// Granted, or refused with "Command {} not allowed by ACL". A command without entries is
// refused: every shell and facility command, and every name the table does not know.
Status check_access(const AccessTable& table, const IpcRequest& request);

// Whether the catalogue names the command (granted or not), so that a refusal, not
// "not found", is the right answer for it.
bool is_catalogued_command(const nlohmann::json& access, const std::string& command);

}  // namespace pelvar::bridge
