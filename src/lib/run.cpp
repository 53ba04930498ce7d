#include "lib/run.h"

#include <cstdio>
#include <cstdlib>

#include "platform/linux/desktop_facilities_linux.h"
#include "shell/app.h"
#include "shell/main_window.h"
#include "shell/managed_state.h"
#include "shell/platform_factory.h"

namespace pelvar {

namespace {

Status setup(App app) {
    auto window = create_main_window(app);
    if (!window) return fail(window.error());
    return ok();
}

}  // namespace

void run() {
    AppBuilder builder;
    builder.extension(std::make_shared<OpenerExtension>())
        .extension(std::make_shared<NotificationExtension>())
        .extension(std::make_shared<DialogExtension>());
    builder.manage<RestartItem>();
    builder.setup(setup);
    auto built = builder.build(make_backend(), embedded_settings());
    if (!built) {
        std::fprintf(stderr, "falha ao iniciar o Pelvar: %s\n", built.error().c_str());
        std::fflush(stderr);
        std::exit(1);
    }
    run_app(built.value(), builder.setup_step());
}

}  // namespace pelvar
