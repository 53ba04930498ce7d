/*
 * Reads facts about the running process from the kernel: its argument and environment lists,
 * executable path and working directory. Both lists go through one splitter, and a failed read
 * comes back as an empty value.
 */
#include "platform/linux/app/process_info_linux.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <limits.h>

namespace pelvar {

namespace {

std::vector<std::string> nul_separated(const char* file) {
    std::ifstream in(file, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t from = 0;
    while (from < raw.size()) {
        std::size_t end = raw.find('\0', from);
        // A last entry without its NUL runs to the end of the data. Empty entries are kept:
        // "a\0\0b\0" gives "a", "" and "b".
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(from, end - from));
        from = end + 1;
    }
    return args;
}

}  // namespace

std::vector<std::string> process_arguments() { return nul_separated("/proc/self/cmdline"); }

std::string initial_environment_value(const std::string& name) {
    // With the "=", a search for LANG cannot match LANGUAGE=pt.
    std::string prefix = name + "=";
    for (const auto& entry : nul_separated("/proc/self/environ"))
        if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
    return {};
}

std::string program_path() {
    static const std::string path = [] {
        char buffer[PATH_MAX];
        ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        // readlink cuts a long path silently, so a completely filled buffer counts as a failure.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::string();
        return std::string(buffer, static_cast<std::size_t>(length));
    }();
    return path;
}

std::string working_directory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

}  // namespace pelvar
