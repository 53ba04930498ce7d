/*
 * Runs tables of inputs and exact expected results through the functions that register a link
 * handler on a Linux desktop. They build the desktop entry text and its Exec line, edit and read
 * mimeapps text, derive the path of the packaged entry, and decide whether this build may register
 * itself. The cases pass text and paths as plain strings and share no state, so the tests can run
 * in any order. The last decision depends on telling two entry names apart: the package's own and
 * the one a running build writes for itself.
 */
#include <gtest/gtest.h>

#include "shell/links/desktop_entry.h"

namespace pelvar::signin {
namespace {

// Two layers of escaping apply. Inside double quotes a quote, dollar, backtick or backslash gets a
// backslash, and the entry file's own string escaping then doubles each backslash. So one quote
// becomes two backslashes and a quote, and one backslash becomes four. A newline is written as
// backslash and n. A percent sign is doubled without forcing quotes, while a space, apostrophe or
// semicolon forces quotes without being escaped. The %u stays outside the quotes, because a field
// code is not to be used inside a quoted argument.
TEST(SchemeHandlerEntry, ExecQuotesAndEscapesTheProgramPath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/pelvar", "/usr/bin/pelvar %u"},
        {"/opt/pelvar-0.3.1_x86/bin/pelvar", "/opt/pelvar-0.3.1_x86/bin/pelvar %u"},
        {"/opt/My Apps/pelvar", R"("/opt/My Apps/pelvar" %u)"},
        {R"(/opt/a "b"/c)", R"("/opt/a \\"b\\"/c" %u)"},
        {"/opt/$x`y`/p", R"("/opt/\\$x\\`y\\`/p" %u)"},
        {R"(/opt/back\slash)", R"("/opt/back\\\\slash" %u)"},
        {"/opt/100%/p", "/opt/100%%/p %u"},
        {"/opt/it's/p", R"("/opt/it's/p" %u)"},
        {"/opt/a;b/p", R"("/opt/a;b/p" %u)"},
        {"/opt/new\nline", R"("/opt/new\nline" %u)"},
    };
    for (const auto& [program, exec] : cases) EXPECT_EQ(desktop_exec_line(program), exec) << program;
}

// Compares the whole text, so key order, the final newline and the semicolon that closes the
// MimeType list are all fixed. The path contains a space, which shows that Exec goes through the
// same quoting as desktop_exec_line.
TEST(SchemeHandlerEntry, NamesEverySchemeAndStaysHidden) {
    EXPECT_EQ(scheme_handler_entry("Pelvar", "/opt/p q/pelvar", {"pelvar"}),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Pelvar\n"
              "Exec=\"/opt/p q/pelvar\" %u\n"
              "Terminal=false\n"
              "NoDisplay=true\n"
              "MimeType=x-scheme-handler/pelvar;\n");
}

// An old line for the scheme is dropped and the new one goes at the end of the defaults section,
// before the blank line that separates the next section. The same key under Added Associations
// stays as it was. If the defaults section is missing, it is appended after a blank line, and a
// missing final newline is supplied first. Keys are compared whole, so pelvarx is not taken for
// pelvar.
TEST(SchemeHandlerEntry, MimeappsKeepsOtherEntries) {
    const std::string ours = "x-scheme-handler/pelvar=app.pelvar.desktop-handler.desktop";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "[Default Applications]\n" + ours + "\n"},
        {"[Default Applications]\ntext/html=firefox.desktop\n",
         "[Default Applications]\ntext/html=firefox.desktop\n" + ours + "\n"},
        {"[Default Applications]\nx-scheme-handler/pelvar=old.desktop\ntext/html=f.desktop\n\n"
         "[Added Associations]\nx-scheme-handler/pelvar=old.desktop;\n",
         "[Default Applications]\ntext/html=f.desktop\n" + ours + "\n\n"
         "[Added Associations]\nx-scheme-handler/pelvar=old.desktop;\n"},
        {"[Added Associations]\nimage/png=gimp.desktop;",
         "[Added Associations]\nimage/png=gimp.desktop;\n\n[Default Applications]\n" + ours + "\n"},
        {"# mine\n[Default Applications]\nx-scheme-handler/pelvarx=o.desktop\n",
         "# mine\n[Default Applications]\nx-scheme-handler/pelvarx=o.desktop\n" + ours + "\n"},
    };
    for (const auto& [before, after] : cases)
        EXPECT_EQ(mimeapps_with_defaults(before, "app.pelvar.desktop-handler.desktop", {"pelvar"}), after)
            << before;
}

TEST(SchemeHandlerEntry, MimeappsDefaultReadsTheDefaultsSectionOnly) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", std::nullopt},
        {"[Default Applications]\nx-scheme-handler/pelvar=app.pelvar.desktop.desktop\n",
         "app.pelvar.desktop.desktop"},
        {"[Default Applications]\n x-scheme-handler/pelvar = a.desktop;b.desktop;\n", "a.desktop"},
        {"[Added Associations]\nx-scheme-handler/pelvar=a.desktop;\n", std::nullopt},
        {"[Default Applications]\nx-scheme-handler/pelvarx=a.desktop\n", std::nullopt},
        {"[Default Applications]\nx-scheme-handler/pelvar=\n", std::nullopt},
        {"[Added Associations]\nx-scheme-handler/pelvar=a.desktop\n[Default Applications]\n"
         "x-scheme-handler/pelvar=b.desktop",
         "b.desktop"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(mimeapps_default(text, "pelvar"), expected) << text;
}

// The file name and its directory are removed, then share/applications and the entry name are
// added: /usr/bin/pelvar gives /usr, then /usr/share/applications. The id already ends in
// .desktop, so the suffix appears twice. A program path without a directory above its own gives an
// empty string.
TEST(SchemeHandlerEntry, ThePackagedEntryLivesBesideTheProgramsPrefix) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/pelvar", "/usr/share/applications/app.pelvar.desktop.desktop"},
        {"/tmp/root/usr/bin/pelvar", "/tmp/root/usr/share/applications/app.pelvar.desktop.desktop"},
        {"/home/me/src/pelvar/build/pelvar", "/home/me/src/pelvar/share/applications/app.pelvar.desktop.desktop"},
        {"pelvar", ""},
        {"/pelvar", ""},
    };
    for (const auto& [program, entry] : cases)
        EXPECT_EQ(packaged_entry_beside(program, "app.pelvar.desktop"), entry) << program;
}

TEST(SchemeHandlerEntry, ABuildOutsideAPackageNeverTakesTheInstalledProgramsLinks) {
    const std::string packaged = "app.pelvar.desktop.desktop";
    const std::string ours = "app.pelvar.desktop-handler.desktop";
    struct Case {
        bool installed;
        std::optional<std::string> current;
        bool writes;
    };
    const std::vector<Case> cases = {
        {false, std::nullopt, true},          // nothing installed: register
        {false, ours, true},                  // our own registration: refresh it
        {false, "other.desktop", true},       // another program's: take it, as before
        {true, std::nullopt, false},          // installed, no default: the package holds the links
        {true, packaged, false},              // the package is the default
        {false, packaged, false},             // the default names the package's entry
        {true, ours, true},                   // the user last ran this build: it stays registered
    };
    for (const auto& c : cases)
        EXPECT_EQ(writes_own_scheme_handler({packaged, c.installed, {c.current}}), c.writes)
            << c.installed << " " << c.current.value_or("(none)");
}

}  // namespace
}  // namespace pelvar::signin
