#include "updates/update_commands.h"

#include "updates/update_cycle.h"
#include "updates/update_status.h"

namespace pelvar {

nlohmann::ordered_json update_state_command(App app) { return to_json_value(snapshot(app)); }

nlohmann::ordered_json check_updates_command(App app) { return to_json_value(run_update_cycle(app)); }

nlohmann::ordered_json install_update_command(App app) {
    Status installed = install_downloaded_update(app);
    return to_json_value(set_update_status(app, [&](UpdateStatus& s) { s.error = installed.error(); }));
}

void menu_install_update(App app) {
    Status installed = install_downloaded_update(app);
    set_update_status(app, [&](UpdateStatus& s) {
        s.status = "error";
        s.error = installed.error();
    });
}

}  // namespace pelvar
