/*
 * Builds the app on the recording backend, then hands it the three recording facilities for tests
 * to inspect.
 */
#include "support/recording_shell.h"

namespace pelvar::testing {

RecordingShell::RecordingShell() : RecordingShell(embedded_settings()) {}

RecordingShell::RecordingShell(const Settings& settings) : app(backend, settings) {
    app.provide<Opener>(opener);
    app.provide<Notifier>(notifier);
    app.provide<Dialogs>(dialogs);
}

}  // namespace pelvar::testing
