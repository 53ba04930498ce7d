/*
 * Thin entry points that let the page and the menu read the update record, run a cycle or install,
 * turning results into JSON where the page needs them.
 */
#include "updates/update_commands.h"

#include "updates/update_cycle.h"
#include "updates/update_status.h"

namespace pelvar {

nlohmann::ordered_json update_state_command(App app) { return to_json_value(snapshot(app)); }

nlohmann::ordered_json check_updates_command(App app) { return to_json_value(run_update_cycle(app)); }

void install_update_command(App app, std::function<void(nlohmann::ordered_json)> answer) {
    // `answer` is captured by copy because a failure may arrive after this function has returned;
    // on success the application restarts and `answer` is not called.
    install_downloaded_update(app, [app, answer](const std::string& failure) {
        answer(to_json_value(set_update_status(app, [&](UpdateStatus& s) { s.error = failure; })));
    });
}

void menu_install_update(App app) {
    install_downloaded_update(app, [app](const std::string& failure) {
        set_update_status(app, [&](UpdateStatus& s) {
            s.status = "error";
            s.error = failure;
        });
    });
}

}  // namespace pelvar
