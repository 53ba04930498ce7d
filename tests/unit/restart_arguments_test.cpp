/*
 * Covers restarting the app: which launch arguments are passed on, how one is quoted for a command
 * line, and the whole path through the app with a recording backend.
 */
#include <gtest/gtest.h>

#include "shell/app/restart_arguments.h"
#include "shell/install/installer_args.h"
#include "support/recording_shell.h"

namespace pelvar {
namespace {

using Args = std::vector<std::string>;

// The first element, the program path, is dropped. A link is recognised by scheme and colon in any
// letter case, so `pelvar:anything` goes but a bare `pelvar` stays.
TEST(RestartArguments, DropTheDeepLinksAndKeepTheRestInOrder) {
    const struct {
        Args launch;
        Args restart;
    } cases[] = {
        {{"/p"}, {}},
        {{}, {}},
        {{"/p", "pelvar://login?code=spent"}, {}},
        {{"/p", "PELVAR://login?code=spent"}, {}},
        {{"/p", "pelvar:anything"}, {}},
        {{"/p", "--flag", "pelvar://login?code=x", "x y", "pelvar://other"}, {"--flag", "x y"}},
        {{"/p", "https://app.pelvar.app/?code=x", "other://login?code=x"},
         {"https://app.pelvar.app/?code=x", "other://login?code=x"}},
        {{"/p", "pelvar", "login?code=x", ""}, {"pelvar", "login?code=x", ""}},
    };
    for (const auto& [launch, restart] : cases)
        EXPECT_EQ(restart_arguments(launch, {"pelvar"}), restart) << ::testing::PrintToString(launch);
}

// Backslashes are doubled only before a quote, including the closing one: `C:\a b\` ends in two,
// while `a\b` is unchanged.
TEST(RestartArguments, CommandLineQuotingReadsBackAsTheArgument) {
    const struct {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"", R"("")"},
        {"abc", "abc"},
        {"/x", "/x"},
        {R"(C:\a b\)", R"("C:\a b\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"(a\\\"b)"},
        {R"(a\b)", R"(a\b)"},
        {"a\tb", "\"a\tb\""},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_command_line_argument(arg), quoted) << arg;
}

TEST(RestartArguments, AppRestartsWithoutTheSignInLinkItWasStartedWith) {
    testing::RecordingShell shell;
    shell.backend->launch_args = {"/opt/pelvar/pelvar", "pelvar://login?code=spent", "--verbose"};
    EXPECT_EQ(shell.app.restart_arguments(), Args{"--verbose"});
    // The backend throws in place of ending the process, which lets the test go on to inspect the
    // recorded arguments.
    EXPECT_THROW(shell.app.restart(), testing::RecordingBackend::ExitCalled);
    EXPECT_EQ(shell.backend->restart_args, Args{"--verbose"});
}

}  // namespace
}  // namespace pelvar
