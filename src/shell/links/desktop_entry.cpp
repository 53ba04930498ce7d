/*
 * Builds and reads the texts that tie link schemes to a program on a Linux desktop, without
 * touching a file itself. scheme_handler_entry gives a desktop entry whose Exec value comes from
 * desktop_exec_line; mimeapps_with_defaults names a desktop file as the default, and
 * mimeapps_default reads such a choice back. writes_own_scheme_handler decides purely from values
 * its caller has gathered. Both mimeapps functions work line by line and compare trimmed text, so
 * indentation and CRLF endings do not hide a key or a section.
 */
#include "shell/links/desktop_entry.h"

#include <algorithm>

namespace pelvar {
namespace {

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        // The last line may lack a newline, while a final newline adds no empty line: "a\n\nb\n"
        // gives "a", "" and "b".
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string desktop_exec_line(const std::string& program) {
    // Quoted only when the path holds a reserved character: the generic xdg-open of
    // xdg-utils takes the first word of Exec as it stands and cannot run a quoted one.
    const bool needs_quotes = program.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string quoted = needs_quotes ? "\"" : "";
    for (char c : program) {
        // Inside double quotes these four characters need a backslash, which the second loop then
        // doubles: /opt/a$b ends up as "/opt/a\\$b" %u.
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        // Doubled so that it is not read as a field code. The real %u is appended after this loop
        // and so stays single.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    if (needs_quotes) quoted += '"';
    quoted += " %u";
    // The string escapes of the file format come on top of the quoting rules.
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

std::string scheme_handler_entry(const std::string& name, const std::string& program,
                                 const std::vector<std::string>& schemes) {
    std::string mime_types;
    for (const auto& scheme : schemes) mime_types += "x-scheme-handler/" + scheme + ";";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + name + "\n"
           "Exec=" + desktop_exec_line(program) + "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=" + mime_types + "\n";
}

std::string mimeapps_with_defaults(std::string_view existing, const std::string& desktop_file,
                                   const std::vector<std::string>& schemes) {
    const std::string section = "[Default Applications]";
    std::vector<std::string> lines = split_lines(existing);
    auto is_ours = [&schemes](const std::string& line) {
        std::string key = trimmed(std::string_view(line).substr(0, line.find('=')));
        return line.find('=') != std::string::npos &&
               std::any_of(schemes.begin(), schemes.end(),
                           [&key](const std::string& s) { return key == "x-scheme-handler/" + s; });
    };

    std::vector<std::string> ours;
    for (const auto& scheme : schemes) ours.push_back("x-scheme-handler/" + scheme + "=" + desktop_file);

    std::vector<std::string> out;
    // Our lines go at the end of the section, ahead of the blank lines that close it.
    auto insert_ours = [&out, &ours] {
        auto at = out.end();
        while (at != out.begin() && trimmed(*(at - 1)).empty()) --at;
        out.insert(at, ours.begin(), ours.end());
    };
    bool in_section = false;
    bool written = false;
    for (const auto& line : lines) {
        std::string bare = trimmed(line);
        bool header = !bare.empty() && bare.front() == '[';
        // The next header closes the section. At this point out still ends with the section's last
        // lines, so the insert must come before the header is pushed; written keeps a repeated
        // section from getting our lines twice.
        if (header && in_section && !written) {
            insert_ours();
            written = true;
        }
        if (header) in_section = bare == section;
        // Old settings for our schemes are dropped from a repeated section too, while the same
        // keys under another header stay.
        if (in_section && is_ours(line)) continue;
        out.push_back(line);
    }
    // The section ran to the end of the text, so no later header triggered the insert.
    if (in_section && !written) {
        insert_ours();
        written = true;
    }
    // No such section yet: it is appended, after a blank line unless the text is empty or already
    // ends with one.
    if (!written) {
        if (!out.empty() && !trimmed(out.back()).empty()) out.emplace_back();
        out.push_back(section);
        out.insert(out.end(), ours.begin(), ours.end());
    }
    std::string text;
    for (const auto& line : out) text += line + "\n";
    return text;
}

std::optional<std::string> mimeapps_default(std::string_view mimeapps, const std::string& scheme) {
    const std::string key = "x-scheme-handler/" + scheme;
    bool in_section = false;
    for (const auto& line : split_lines(mimeapps)) {
        std::string bare = trimmed(line);
        if (!bare.empty() && bare.front() == '[') {
            in_section = bare == "[Default Applications]";
            continue;
        }
        std::size_t equals = bare.find('=');
        if (!in_section || equals == std::string::npos || trimmed(bare.substr(0, equals)) != key) continue;
        std::string value = trimmed(std::string_view(bare).substr(equals + 1));
        std::string first = trimmed(std::string_view(value).substr(0, value.find(';')));
        // The first matching key decides, even when it names nothing: "a.desktop;b.desktop" gives
        // a.desktop, ";b.desktop" gives none.
        if (first.empty()) return std::nullopt;
        return first;
    }
    return std::nullopt;
}

std::string packaged_entry_beside(const std::string& program, const std::string& identifier) {
    std::size_t name = program.rfind('/');
    // A slash at position 0 leaves no second parent, and name - 1 below would wrap around.
    if (name == std::string::npos || name == 0) return {};
    std::size_t bin = program.rfind('/', name - 1);
    if (bin == std::string::npos) return {};
    // /usr/bin/app gives the prefix /usr; /bin/app gives an empty prefix, so the result starts at
    // /share.
    return program.substr(0, bin) + "/share/applications/" + identifier + ".desktop";
}

bool writes_own_scheme_handler(const SchemeOwnership& ownership) {
    bool any_default = false;
    for (const auto& current : ownership.defaults) {
        // One scheme already set to the packaged entry settles the answer for the whole list.
        if (current && *current == ownership.packaged_entry) return false;
        if (current) any_default = true;
    }
    // A default that names some other entry, even for a single scheme, lets this program write its
    // own although the packaged entry is installed.
    return !(ownership.packaged_entry_installed && !any_default);
}

}  // namespace pelvar
