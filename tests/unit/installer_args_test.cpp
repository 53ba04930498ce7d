#include <gtest/gtest.h>

#include "shell/install/installer_args.h"

namespace pelvar {
namespace {

struct QuoteCase {
    const char* arg;
    const char* expected;
};

// Blanks and "/" are quoted in runs of their own, so no "/" is ever followed by a letter the
// NSIS installer would read as its switch; quotes inside are escaped for the started program.
TEST(InstallerArgs, NsisQuoting) {
    const QuoteCase cases[] = {
        {"", R"("")"},
        {"abc", "abc"},
        {"a b", R"(a" "b)"},
        {"a\tb", "a\"\t\"b"},
        {"a  b", R"(a"  "b)"},
        {"/x", R"("/"x)"},
        {"/S", R"("/"S)"},
        {"/D=C:\\x", R"("/"D=C:\x)"},
        {"x /S y", R"(x" /"S" "y)"},
        {"pelvar://login?code=1", R"(pelvar:"//"login?code=1)"},
        {R"(a"b)", R"(a\"b)"},
        {R"(a\"b)", R"(a\\\"b)"},
        {R"(" x /S y)", R"(\"" "x" /"S" "y)"},
        {R"(say "hi")", R"(say" "\"hi\")"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(C:\my dir\)", R"(C:\my" "dir\)"},
        {R"(a\ b)", R"(a\\" "b)"},
        {R"(a\\/b)", R"(a\\\\"/"b)"},
        {"-x=y", "-x=y"},
        {"Conceição 中文 🎉", "Conceição\" \"中文\" \"🎉"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_nsis_argument(c.arg), c.expected) << c.arg;
}

TEST(InstallerArgs, MsiPropertyQuoting) {
    const QuoteCase cases[] = {
        {"", R"("""")"},
        {"abc", "abc"},
        {"-x=y", "-x=y"},
        {"pelvar://login?code=1", "pelvar://login?code=1"},
        {"/x", "/x"},
        {"a b", R"(""a b"")"},
        {"-x=a b", R"(-x=""a b"")"},
        {"-x=a=b c", R"(-x=""a=b c"")"},
        {"-a b", R"(""-a b"")"},
        {"x=y z", R"(""x=y z"")"},
        {R"(a"b)", R"(""a""""b"")"},
        {R"(-k="v w")", R"(-k=""""""v w"""""")"},
        {R"(C:\my dir\)", R"(""C:\my dir\"")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_msi_property(c.arg), c.expected) << c.arg;
}

struct ListCase {
    InstallMode mode;
    std::vector<std::string> app_args;
    std::vector<std::string> extra;
    const char* expected;
};

TEST(InstallerArgs, NsisArgumentList) {
    const std::vector<std::string> link{"pelvar://login?code=a", "two words"};
    const ListCase cases[] = {
        {InstallMode::basic, link, {}, R"(/UPDATE /ARGS pelvar:"//"login?code=a two" "words)"},
        {InstallMode::quiet, link, {}, R"(/S /UPDATE /R /ARGS pelvar:"//"login?code=a two" "words)"},
        {InstallMode::passive, link, {}, R"(/P /UPDATE /R /ARGS pelvar:"//"login?code=a two" "words)"},
        {InstallMode::passive, {}, {}, "/P /UPDATE /R /ARGS"},
        {InstallMode::passive, {"--flag", ""}, {"/D=C:\\x"}, R"(/P /UPDATE /R /ARGS --flag "" /D=C:\x)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join_arguments(nsis_arguments(c.mode, c.app_args, c.extra)), c.expected);
}

TEST(InstallerArgs, MsiArgumentList) {
    const std::string package = R"(C:\Temp\pelvar-update-1\Pelvar.msi)";
    const std::vector<std::string> link{"pelvar://login?code=a", "two words"};
    const ListCase cases[] = {
        {InstallMode::basic, link, {},
         R"(/i C:\Temp\pelvar-update-1\Pelvar.msi /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="pelvar://login?code=a ""two words""")"},
        {InstallMode::quiet, {}, {},
         R"(/i C:\Temp\pelvar-update-1\Pelvar.msi /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        {InstallMode::passive, {"-x=a b"}, {"/l*v", "log.txt"},
         R"(/i C:\Temp\pelvar-update-1\Pelvar.msi /passive /promptrestart /l*v log.txt AUTOLAUNCHAPP=True LAUNCHAPPARGS="-x=""a b""")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join_arguments(msi_arguments(c.mode, package, c.app_args, c.extra)), c.expected);
}

TEST(InstallerArgs, MsiPackagePathWithSpacesStaysOneArgument) {
    const auto args = msi_arguments(InstallMode::passive, R"(C:\Users\Ana Lima\Temp\u\Pelvar.msi)", {}, {});
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[1], R"("C:\Users\Ana Lima\Temp\u\Pelvar.msi")");
}

TEST(InstallerArgs, JoinKeepsEmptyArguments) {
    EXPECT_EQ(join_arguments({}), "");
    EXPECT_EQ(join_arguments({"", "a"}), " a");
}

TEST(InstallerArgs, MsiexecPath) {
    EXPECT_EQ(msiexec_path(std::string(R"(C:\Windows)")), R"(C:\Windows\System32\msiexec.exe)");
    EXPECT_EQ(msiexec_path(std::nullopt), "msiexec.exe");
}

}  // namespace
}  // namespace pelvar
