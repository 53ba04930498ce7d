#include "shell/install/installer_args.h"

#include <utility>

namespace pelvar {

namespace {

const char* nsis_mode_switch(InstallMode mode) {
    switch (mode) {
        case InstallMode::basic: return nullptr;
        case InstallMode::quiet: return "/S";
        case InstallMode::passive: return "/P";
    }
    return nullptr;
}

const char* msi_mode_switch(InstallMode mode) {
    switch (mode) {
        case InstallMode::basic: return "/qb+";
        case InstallMode::quiet: return "/quiet";
        case InstallMode::passive: return "/passive";
    }
    return "/passive";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Text for a program's command line under the usual Windows rules: the program's parser
// reads 2n backslashes before a quote as n backslashes and 2n+1 as n backslashes and a
// literal quote; backslashes before anything else are themselves.
class CommandLineText {
public:
    void literal(char c) {
        if (c == '\\') {
            ++backslashes_;
        } else {
            if (c == '"') out_.append(backslashes_ + 1, '\\');
            backslashes_ = 0;
        }
        out_ += c;
    }
    // A quote the parser takes as the start or end of a quoted part.
    void quote() {
        out_.append(backslashes_, '\\');
        backslashes_ = 0;
        out_ += '"';
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    std::size_t backslashes_ = 0;
};

// Quoted as a whole when empty or holding one of `forcing`.
std::string quote_argument(std::string_view arg, std::string_view forcing) {
    const bool quote = arg.empty() || arg.find_first_of(forcing) != std::string_view::npos;
    CommandLineText text;
    if (quote) text.quote();
    for (char c : arg) text.literal(c);
    if (quote) text.quote();
    return text.take();
}

}  // namespace

// The NSIS installer looks for its own switches (/S, /NCRC, /D=) all along its command line,
// at every token that starts with "/" or with a quote and "/", and it knows no escaped quotes:
// a quote always ends or starts one of its tokens. Blanks and "/" therefore go inside quotes
// in runs of their own, so every "/" is followed by a blank, another "/" or a quote, never by
// a switch's letter, wherever the installer thinks a token starts. The program started after
// the install reads the same text back with the usual Windows rules.
std::string quote_nsis_argument(std::string_view arg) {
    if (arg.empty()) return "\"\"";
    const auto in_run = [](char c) { return c == ' ' || c == '\t' || c == '/'; };
    CommandLineText text;
    for (std::size_t i = 0; i < arg.size();) {
        if (!in_run(arg[i])) {
            text.literal(arg[i++]);
            continue;
        }
        text.quote();
        while (i < arg.size() && in_run(arg[i])) text.literal(arg[i++]);
        text.quote();
    }
    return text.take();
}

std::string quote_command_line_argument(std::string_view arg) { return quote_argument(arg, " \t"); }

std::string quote_msi_property(std::string_view arg) {
    if (arg.empty()) return "\"\"\"\"";
    if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
    std::string text(arg);
    replace_all(text, "\"", "\"\"\"\"");
    const std::size_t eq = text.find('=');
    if (text.front() == '-' && eq != std::string::npos)
        return text.substr(0, eq) + "=\"\"" + text.substr(eq + 1) + "\"\"";
    return "\"\"" + text + "\"\"";
}

std::vector<std::string> nsis_arguments(InstallMode mode, const std::vector<std::string>& app_args,
                                        const std::vector<std::string>& extra_args) {
    std::vector<std::string> out;
    if (const char* flag = nsis_mode_switch(mode)) out.emplace_back(flag);
    out.emplace_back("/UPDATE");
    if (mode != InstallMode::basic) out.emplace_back("/R");
    out.emplace_back("/ARGS");
    for (const auto& arg : app_args) out.push_back(quote_nsis_argument(arg));
    out.insert(out.end(), extra_args.begin(), extra_args.end());
    return out;
}

std::vector<std::string> msi_arguments(InstallMode mode, const std::string& package_path,
                                       const std::vector<std::string>& app_args,
                                       const std::vector<std::string>& extra_args) {
    std::vector<std::string> out{"/i"};
    // The package lives in the temporary folder, whose path may hold spaces (a user
    // name with a space); unquoted, msiexec would cut the path there.
    out.push_back(package_path.find_first_of(" \t") == std::string::npos ? package_path
                                                                         : "\"" + package_path + "\"");
    out.emplace_back(msi_mode_switch(mode));
    out.emplace_back("/promptrestart");
    out.insert(out.end(), extra_args.begin(), extra_args.end());
    out.emplace_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> quoted;
    for (const auto& arg : app_args) quoted.push_back(quote_msi_property(arg));
    out.push_back("LAUNCHAPPARGS=\"" + join_arguments(quoted) + "\"");
    return out;
}

std::string join_arguments(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        out += args[i];
    }
    return out;
}

std::string msiexec_path(const std::optional<std::string>& system_root) {
    if (!system_root) return "msiexec.exe";
    return *system_root + "\\System32\\msiexec.exe";
}

}  // namespace pelvar
