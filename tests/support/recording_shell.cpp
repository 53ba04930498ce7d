#include "support/recording_shell.h"

namespace pelvar::testing {

RecordingShell::RecordingShell() : RecordingShell(embedded_settings()) {}

RecordingShell::RecordingShell(const Settings& settings) : app(backend, settings) {
    app.set_opener(opener);
    app.set_notifier(notifier);
    app.set_dialogs(dialogs);
}

}  // namespace pelvar::testing
