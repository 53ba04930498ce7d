#include "lib/run.h"

#include <cstdio>
#include <cstdlib>

#include "shell/app.h"
#include "shell/platform_factory.h"

namespace pelvar {

void run() {
    AppBuilder builder;
    auto built = builder.build(make_backend(), embedded_settings());
    if (!built) {
        std::fprintf(stderr, "falha ao iniciar o Pelvar: %s\n", built.error().c_str());
        std::exit(1);
    }
    run_app(built.value(), builder.setup_step());
}

}  // namespace pelvar
