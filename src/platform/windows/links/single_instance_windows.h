#pragma once

// One running instance per user session: a named mutex tells a later launch that an
// instance runs, and a hidden window receives that launch's working directory and
// arguments as a copy-data message.

#include <functional>
#include <string>
#include <vector>

#include "shell/base/result.h"

namespace pelvar {

// The data tag of the hand-off message; copy-data messages with other tags are ignored.
inline constexpr unsigned long kHandOffTag = 1542;

struct SingleInstanceNames {
    std::wstring mutex;         // identifier + "-sim"
    std::wstring window_class;  // identifier + "-sic"
    std::wstring window_name;   // identifier + "-siw"
};
SingleInstanceNames single_instance_names(const std::string& identifier);

enum class InstanceRole {
    // This process owns the mutex and the receiving window.
    first,
    // Another instance received this launch's arguments; this process should exit with 0.
    handed_off,
    // Another instance holds the mutex, but its window did not take the arguments within
    // kHandOffDeadline (hung, unreachable, or still without a window): this process opens
    // no window and exits with kUnansweredHandOffExitStatus.
    unanswered,
};

// Runs on the thread that called start_single_instance, inside its message loop, before
// the second launch's send returns.
using SecondLaunchHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// Call early in start-up, on the thread that will run the message loop. The mutex and
// the window of a first instance are kept until the process ends or until
// release_single_instance.
Result<InstanceRole> start_single_instance(const std::string& identifier, SecondLaunchHandler handler);

// Gives up a first instance's mutex and window, so that the next launch (the program an
// installer starts) becomes the first instance. Call on the thread that started it.
void release_single_instance();

}  // namespace pelvar
