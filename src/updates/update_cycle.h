#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/app/app.h"
#include "shell/base/result.h"
#include "updates/update_status.h"

namespace pelvar {

// What a cycle does with each chunk of the package: counts it and, when the size is
// known, pushes the percentage, for every chunk whether or not the percentage moved.
class DownloadProgress {
public:
    explicit DownloadProgress(App app) : app_(std::move(app)) {}
    void received(std::size_t chunk, std::optional<std::uint64_t> content_length);

private:
    App app_;
    std::uint64_t downloaded_ = 0;
};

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
