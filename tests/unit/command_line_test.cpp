/*
 * Checks which launch arguments are the program's own options, and that the version and help texts
 * follow the settings.
 */
#include <gtest/gtest.h>

#include "shell/app/command_line.h"
#include "shell/app/settings.h"

namespace pelvar {
namespace {

TEST(CommandLine, OnlyTheProgramsOwnOptionsAreTakenFromALaunch) {
    using R = CommandLineRequest;
    // Only the first argument decides, and it must match exactly: a link followed by --help is a
    // normal run, as are -v and --versions.
    const std::vector<std::pair<std::vector<std::string>, R>> cases = {
        {{}, R::run},
        {{"--version"}, R::print_version},
        {{"--help"}, R::print_help},
        {{"--version", "pelvar://login?code=x"}, R::print_version},
        {{"pelvar://login?code=x"}, R::run},
        {{"pelvar://login?code=--version"}, R::run},
        {{"pelvar://login?code=x", "--help"}, R::run},
        {{"-v"}, R::run},
        {{"--versions"}, R::run},
        {{""}, R::run},
    };
    for (const auto& [args, request] : cases) {
        std::string shown;
        // Brackets make an empty argument visible in a failure message, apart from no arguments at
        // all.
        for (const auto& a : args) shown += "[" + a + "]";
        EXPECT_EQ(command_line_request(args), request) << shown;
    }
}

TEST(CommandLine, VersionAndUsageComeFromTheSettings) {
    const Settings& settings = embedded_settings();
    EXPECT_EQ(version_text(settings), "Pelvar " + settings.version + "\n");
    std::string help = help_text(settings);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(help.rfind("Uso: pelvar [LINK]\n", 0), 0u) << help;
    EXPECT_NE(help.find("pelvar://login?code="), std::string::npos) << help;
    EXPECT_NE(help.find("--version"), std::string::npos) << help;
}

}  // namespace
}  // namespace pelvar
