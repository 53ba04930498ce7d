#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "shell/app/app.h"

namespace pelvar::bridge {

// The update commands as the bridge sees them; src/lib wires them to the updates subsystem.
struct UpdateCommands {
    // A copy of the update status record.
    std::function<nlohmann::ordered_json(App)> state;
    // Runs a check to its end and yields the record; called on a worker thread.
    std::function<nlohmann::ordered_json(App)> check;
    // Installs the downloaded update and restarts (never answering), or records the
    // failure in the record's "error", publishes it and answers with the record; the
    // answer may come from a later turn of the event loop.
    std::function<void(App, std::function<void(nlohmann::ordered_json)>)> install;
};


}  // namespace pelvar::bridge
