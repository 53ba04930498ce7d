#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// What a second launch hands to the running instance, and which launch arguments carry a
// link. Plain logic shared by the Linux and Windows single-instance facilities.
namespace pelvar {

// "{cwd}|{args joined by |}" followed by one NUL byte.
std::string make_handoff(const std::string& cwd, const std::vector<std::string>& args);

struct HandOff {
    std::string cwd;
    std::vector<std::string> args;
};

// Reads up to the first NUL, replaces invalid UTF-8, splits at every "|": the first piece
// is the working directory, the others the arguments. A "|" inside an argument therefore
// splits it.
HandOff parse_handoff(std::string_view bytes);

// Every string entry of "/desktop/schemes" in the deep-link settings.
std::vector<std::string> deep_link_schemes(const nlohmann::json& deep_link_settings);

// The link an argument list (program path first) carries: exactly one argument after the
// program path, an absolute URL whose scheme is one of `schemes`. Returns its serialized
// form.
std::optional<std::string> link_from_arguments(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

}  // namespace pelvar
