#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// How long a second launch waits in all for the running instance to acknowledge its
// hand-off: finding it, sending and the answer together. A running instance that is
// stopped or hung must not hold a launch (and every launch after it) forever.
inline constexpr std::chrono::milliseconds kHandOffDeadline{5000};

// The exit status of a second launch whose hand-off was not acknowledged in time. It
// opens no window of its own: two full instances would share one web-data folder.
inline constexpr int kUnansweredHandOffExitStatus = 1;

// The line (newline included) a second launch writes to standard error when the running
// instance did not acknowledge in time; it names the link when the launch carried one.
std::string unanswered_handoff_message(const std::string& product_name, const std::vector<std::string>& args,
                                       const std::vector<std::string>& schemes);

// The link an argument list (program path first) carries: exactly one argument after the
// program path, an absolute URL whose scheme is one of `schemes`. Returns its serialized
// form.
std::optional<std::string> link_from_arguments(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

}  // namespace pelvar
