#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace pelvar::bridge {

// The update commands as the bridge sees them; src/lib wires them to the updates subsystem.
struct UpdateCommands {
    // A copy of the update status record.
    std::function<nlohmann::json(App)> state;
    // Runs a check to its end and yields the record; called on a worker thread.
    std::function<nlohmann::json(App)> check;
    // Installs the downloaded update and restarts (never returning), or records the
    // failure in the record's "error", publishes it and yields the record.
    std::function<nlohmann::json(App)> install;
};

// Stands in until the update cycle is wired: a record of its own that only knows the
// version, and an install that always finds nothing downloaded.
UpdateCommands standalone_update_commands();

}  // namespace pelvar::bridge
