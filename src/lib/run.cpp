/*
 * Turns the command line into either a short text answer or a running desktop application. On the
 * second path, run gathers facilities, managed state, the page's request handler and the setup
 * step in one builder, builds the application and hands it to the event loop. The setup step then
 * prepares the update status, menu, window, link handling and update loop in that order, and gives
 * up when the menu or the window fails.
 */
#include "lib/run.h"

#include <cstdio>
#include <cstdlib>

#include "bridge/page_commands.h"
#include "lib/view_menu_actions.h"
#include "menu/view_menu.h"
#include "menu/zoom.h"
#include "shell/app/app.h"
#include "shell/app/command_line.h"
#include "shell/app/managed_state.h"
#include "shell/app/platform.h"
#include "shell/install/package_installer.h"
#include "shell/window/main_window.h"
#include "signin/link_reception.h"
#include "updates/update_commands.h"
#include "updates/update_cycle.h"
#include "updates/update_status.h"
#include "updates/updater.h"

namespace pelvar {

namespace {

bridge::UpdateCommands update_commands() {
    return bridge::UpdateCommands{
        [](App app) { return update_state_command(app); },
        [](App app) { return check_updates_command(app); },
        [](App app, std::function<void(nlohmann::ordered_json)> answer) {
            install_update_command(app, std::move(answer));
        },
    };
}

Status setup(App app) {
    initialize_update_status(app);
    auto menu = install_view_menu(app, view_menu_actions());
    if (!menu) return menu;
    auto window = create_main_window(app);
    if (!window) return fail(window.error());
    signin::register_deep_links(app, [](App a) { return create_main_window(a); });
    // The task gets its own copy of app, since setup's parameter is gone once setup returns.
    app.spawn([app] { update_loop(app); });
    return ok();
}

}  // namespace

void run(const std::vector<std::string>& args) {
    const Settings& settings = embedded_settings();
    // Answered before anything else starts: no window, no display needed, and never handed
    // to an instance already running.
    if (auto request = command_line_request(args); request != CommandLineRequest::run) {
        platform::write_standard_output(request == CommandLineRequest::print_version ? version_text(settings)
                                                                                     : help_text(settings));
        // Exits rather than returns, because run is declared [[noreturn]].
        std::exit(0);
    }
    AppBuilder builder;
    builder.facility(platform::make_single_instance_facility(
               [](App app, std::vector<std::string> args, std::string cwd) {
                   signin::on_second_instance(app, args, cwd);
               }))
        .facility(platform::make_deep_link_facility())
        .facility(platform::make_opener_facility())
        .facility(platform::make_notification_facility())
        .facility(platform::make_dialog_facility())
        .facility(std::make_shared<UpdaterFacility>(
            platform::make_package_installer(settings.facility_settings("updater")),
            [](App app) { app.run_exit_cleanup(); }));
    // The View menu fetches RestartItem while it is being built and Zoom on its events, both
    // through app.state, so they must be registered before setup installs the menu.
    builder.manage<Updates>().manage<Zoom>().manage<RestartItem>();
    builder.request_handler(bridge::page_request_handler(update_commands()));
    builder.setup(setup);
    auto built = builder.build(platform::make_backend(), settings);
    if (!built) {
        std::fprintf(stderr, "falha ao iniciar o Pelvar: %s\n", built.error().c_str());
        std::fflush(stderr);
        std::exit(1);
    }
    // The setup step travels with the built application; run never calls it directly.
    run_app(built.value(), builder.setup_step());
}

}  // namespace pelvar
