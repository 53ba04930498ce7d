#include <gtest/gtest.h>

#include "shell/desktop_entry.h"

namespace pelvar::signin {
namespace {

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

}  // namespace
}  // namespace pelvar::signin
