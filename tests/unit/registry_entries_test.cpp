/*
 * Checks the registry entries that register a URL scheme for a given executable path. Whole
 * vectors are compared, so the order of entries counts as well as their content.
 */
#include <gtest/gtest.h>

#include "shell/links/registry_entries.h"

namespace pelvar {
namespace {

TEST(RegistryEntries, FourValuesOfTheScheme) {
    struct Case {
        std::string exe;
        std::vector<RegistryEntry> expected;
    };
    // Each entry is key, value name, data; an empty name is the key's default value. The command
    // quotes the path, so `C:\Program Files` stays one argument, while the icon path is followed
    // by `,0` without quotes.
    const Case cases[] = {
        {R"(C:\Pelvar\pelvar.exe)",
         {{R"(Software\Classes\pelvar)", "", "URL:app.pelvar.desktop protocol"},
          {R"(Software\Classes\pelvar)", "URL Protocol", ""},
          {R"(Software\Classes\pelvar\DefaultIcon)", "", R"(C:\Pelvar\pelvar.exe,0)"},
          {R"(Software\Classes\pelvar\shell\open\command)", "", R"("C:\Pelvar\pelvar.exe" "%1")"}}},
        {R"(C:\Program Files\Pelvar Ação\pelvar.exe)",
         {{R"(Software\Classes\pelvar)", "", "URL:app.pelvar.desktop protocol"},
          {R"(Software\Classes\pelvar)", "URL Protocol", ""},
          {R"(Software\Classes\pelvar\DefaultIcon)", "", R"(C:\Program Files\Pelvar Ação\pelvar.exe,0)"},
          {R"(Software\Classes\pelvar\shell\open\command)", "",
           R"("C:\Program Files\Pelvar Ação\pelvar.exe" "%1")"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(registry_entries("pelvar", "app.pelvar.desktop", c.exe), c.expected);
}

}  // namespace
}  // namespace pelvar
