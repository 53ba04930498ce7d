// The program's locale under a Brazilian Portuguese environment, with GTK's own catalog.

#include <gtest/gtest.h>

#include <glib.h>
#include <libintl.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/app/locale_linux.h"

namespace pelvar {
namespace {

TEST(Locale, GtkTextsFollowTheEnvironmentAndNumbersStayPlain) {
    ::setenv("LANG", "pt_BR.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANGUAGE");
    adopt_environment_locale();
    bindtextdomain("gtk30", "/usr/share/locale");
    bind_textdomain_codeset("gtk30", "UTF-8");
    // The file chooser's buttons, as GTK's catalog gives them.
    EXPECT_STREQ(g_dgettext("gtk30", "_Save"), "_Salvar");
    EXPECT_STREQ(g_dgettext("gtk30", "_Cancel"), "_Cancelar");
    char number[16];
    std::snprintf(number, sizeof number, "%.1f", 1.5);
    EXPECT_STREQ(number, "1.5");
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LANG");
}

}  // namespace
}  // namespace pelvar
