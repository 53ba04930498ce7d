#pragma once

#include "shell/app.h"
#include "shell/result.h"
#include "updates/update_status.h"

namespace pelvar {

// One check and, when a newer release is offered, its download; returns the last record
// it published.
UpdateStatus run_update_cycle(App app);

// Schedules the first cycle after the first delay and each later one an interval after
// the previous cycle ends. Returns at once: the waits hold no worker.
void update_loop(App app);

// Takes the held package out and installs it, then restarts the application; returns
// only with a failure.
Status install_downloaded_update(App app);

inline constexpr const char* kNothingDownloaded = "nenhuma atualização baixada";

}  // namespace pelvar
