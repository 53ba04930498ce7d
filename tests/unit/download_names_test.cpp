/*
 * Checks the three steps from a suggested name to a file name: cleaning it, adding a number before
 * the extension, and picking the first one not yet taken.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/base/utf8.h"
#include "shell/window/download_names.h"

namespace pelvar {
namespace {

TEST(DownloadNames, SuggestionsBecomeOneSafeFileName) {
    const std::string long_stem(300, 'a');
    // "ç" is two bytes: a cut through the middle of one must not leave half of it.
    std::string long_accented;
    for (int i = 0; i < 150; ++i) long_accented += "\xC3\xA7";
    // Both kinds of slash split the path, and the last part that is not just dots and spaces wins;
    // if none is left the name is "download". Control characters and the direction override become
    // underscores, and each invalid byte becomes a replacement character. The limit is 200 bytes
    // with the extension kept, so ".csv" leaves 196 for the stem and ".tar.gz" leaves 193.
    const struct {
        std::string suggested;
        std::string expected;
    } rows[] = {
        {"relatorio.csv", "relatorio.csv"},
        {"relatório de março.xlsx", "relatório de março.xlsx"},
        {"../../relatorio.csv", "relatorio.csv"},
        {"..\\..\\Windows\\win.ini", "win.ini"},
        {"/absolute/path.txt", "path.txt"},
        {"a/./b/../c.txt", "c.txt"},
        {"pasta/relatorio.csv/..", "relatorio.csv"},
        {"pasta/", "pasta"},
        {".bashrc", "bashrc"},
        {"...   .hidden", "hidden"},
        {"nome.  ", "nome"},
        {"..", "download"},
        {"", "download"},
        {" ./ ", "download"},
        {"linha\nnova\t.txt", "linha_nova_.txt"},
        {std::string("nul\0byte.txt", 12), "nul_byte.txt"},
        {"relatorio\u202Efdp.exe", "relatorio_fdp.exe"},
        {"latin1 \xE9t\xE9.txt", "latin1 \uFFFDt\uFFFD.txt"},
        {long_stem + ".csv", std::string(196, 'a') + ".csv"},
        {long_stem + ".tar.gz", std::string(193, 'a') + ".tar.gz"},
        {long_stem, std::string(200, 'a')},
    };
    for (const auto& row : rows) {
        auto name = safe_download_name(row.suggested);
        EXPECT_EQ(name, row.expected) << row.suggested;
        EXPECT_LE(name.size(), kMaxDownloadNameBytes);
        EXPECT_TRUE(is_valid_utf8(name));
    }
    // 195 bytes are left for the name before ".xlsx": the character cut in two goes whole.
    auto cut = safe_download_name(long_accented + ".xlsx");
    EXPECT_TRUE(is_valid_utf8(cut));
    // Each character takes two bytes, so 97 of them fill 194 of the 195 bytes and the result is
    // 199 long.
    EXPECT_EQ(cut, long_accented.substr(0, 194) + ".xlsx");
}

TEST(DownloadNames, NumbersGoBeforeTheExtension) {
    // Number 0 leaves the name alone. A .tar pair counts as one extension in any case, while the
    // dot in "1.2 final" starts none.
    const struct {
        std::string name;
        int number;
        std::string expected;
    } rows[] = {
        {"relatorio.csv", 0, "relatorio.csv"},
        {"relatorio.csv", 1, "relatorio (1).csv"},
        {"relatorio.csv", 12, "relatorio (12).csv"},
        {"dados.tar.gz", 1, "dados (1).tar.gz"},
        {"dados.TAR.xz", 2, "dados (2).TAR.xz"},
        {"LEIAME", 1, "LEIAME (1)"},
        {"versão 1.2 final", 1, "versão 1.2 final (1)"},
    };
    for (const auto& row : rows) EXPECT_EQ(numbered_download_name(row.name, row.number), row.expected) << row.name;
}

TEST(DownloadNames, TheFirstFreeNameIsPickedAndNothingWhenAllAreTaken) {
    std::set<std::string> folder{"relatorio.csv", "relatorio (1).csv", "relatorio (3).csv"};
    auto taken = [&](const std::string& name) { return folder.count(name) > 0; };
    EXPECT_EQ(free_download_name("novo.csv", taken), "novo.csv");
    // The lowest gap is used: 1 is taken and 2 is free, although 3 exists.
    EXPECT_EQ(free_download_name("relatorio.csv", taken), "relatorio (2).csv");
    // With every name taken the search must still end, and it gives nullopt.
    EXPECT_EQ(free_download_name("relatorio.csv", [](const std::string&) { return true; }), std::nullopt);
}

}  // namespace
}  // namespace pelvar
