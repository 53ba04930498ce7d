#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/base/result.h"
#include "shell/page/ipc.h"

namespace pelvar::bridge {

// Reads one text argument of a page request. Failure texts:
//   "invalid args `{key}` for command `{cmd}`: command {cmd} missing required key {key}"
//   "invalid args `{key}` for command `{cmd}`: invalid type: {what}, expected a string"
//   "invalid args `{key}` for command `{cmd}`: command {cmd} expected a value for key {key}
//    but the IPC call used a bytes payload"
Result<std::string> text_arg(const IpcRequest& request, std::string_view key);

// The same, moving the text out of the request rather than copying it (a payload of many
// megabytes).
Result<std::string> take_text_arg(IpcRequest& request, std::string_view key);

// How an unexpected JSON value is named in a type error: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "sequence", "map".
std::string json_type_description(const nlohmann::json& value);

}  // namespace pelvar::bridge
