/*
 * Turns locale names into spell-checking languages: pt_BR leads, codesets and modifiers are cut,
 * names without a region and C or POSIX are dropped, and repeats collapse, so de_DE.UTF-8@euro and
 * de_DE give one de_DE.
 */
#include <gtest/gtest.h>

#include "shell/window/spell_languages.h"

namespace pelvar {
namespace {

TEST(SpellLanguages, PortugueseFirstThenTheUsersLanguagesWithTheirRegion) {
    using List = std::vector<std::string>;
    const struct {
        List locale_names;
        List expected;
    } rows[] = {
        {{"pt_BR.UTF-8", "pt_BR", "pt.UTF-8", "pt", "C"}, {"pt_BR"}},
        {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"pt_BR", "en_US"}},
        {{"de_DE.UTF-8@euro", "de_DE@euro", "de_DE", "de", "es_ES", "C"}, {"pt_BR", "de_DE", "es_ES"}},
        {{"C.UTF-8", "C", "POSIX"}, {"pt_BR"}},
        {{}, {"pt_BR"}},
    };
    for (const auto& row : rows) EXPECT_EQ(spell_checking_languages(row.locale_names), row.expected);
}

}  // namespace
}  // namespace pelvar
