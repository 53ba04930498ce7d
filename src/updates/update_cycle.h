#pragma once

#include <functional>
#include <string>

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

// Receives the failure text of an install; a successful install restarts instead.
using InstallFailed = std::function<void(const std::string& failure)>;

// Takes the held package out and installs it, then restarts the application. Runs on the
// event-loop thread and returns while a system installer runs; `on_failure` runs on that
// thread with the failure text, inside the call when the install fails at once.
void install_downloaded_update(App app, InstallFailed on_failure);

inline constexpr const char* kNothingDownloaded = "nenhuma atualização baixada";

}  // namespace pelvar
