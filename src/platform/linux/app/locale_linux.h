#pragma once

namespace pelvar {

// Takes the user's locale from the environment (LANG, LC_*), which the toolkit leaves
// alone, so that GTK's and WebKit's own texts (file chooser, stock dialogs) follow it.
// Numbers keep the "C" form: the program writes and reads them as data.
void adopt_environment_locale();

}  // namespace pelvar
