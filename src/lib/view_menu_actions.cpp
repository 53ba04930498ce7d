#include "lib/view_menu_actions.h"

#include "shell/window/main_window.h"
#include "updates/update_cycle.h"
#include "updates/update_status.h"

namespace pelvar {

MenuActions view_menu_actions() {
    MenuActions actions;
    actions.install_downloaded_update = [](App app, std::function<void(const std::string&)> on_failure) {
        install_downloaded_update(app, std::move(on_failure));
    };
    // Unlike the page's install command, a failed install from the menu also sets the
    // status, replacing any earlier error text.
    actions.set_error_status = [](App app, const std::string& text) {
        (void)set_update_status(app, [&](UpdateStatus& record) {
            record.status = "error";
            record.error = text;
        });
    };
    actions.base_url = [] { return base_url(); };
    return actions;
}

}  // namespace pelvar
