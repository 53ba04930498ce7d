#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "shell/app/app.h"

namespace pelvar {

// Bodies of the page commands and of the menu's install action. Each returns the record
// the page is answered with.

// Immediate: the current record.
nlohmann::ordered_json update_state_command(App app);
// Blocking, for a worker: one whole cycle, download included.
nlohmann::ordered_json check_updates_command(App app);
// Immediate, though its answer may come after the event loop has turned (while a system
// installer runs): installs and restarts, or answers with the record whose `error` holds
// the failure (the status is left as it was).
void install_update_command(App app, std::function<void(nlohmann::ordered_json)> answer);
// The menu's install: a failure sets status "error" as well as `error`.
void menu_install_update(App app);

}  // namespace pelvar
