// The development server: the demo web app, and the fake service and release server that
// the tests and `make run` talk to. Loopback only.
#include <sys/socket.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "routes.h"

namespace devserver {

std::vector<RouteSetup>& route_setups() {
    static std::vector<RouteSetup> setups;
    return setups;
}

namespace {

Options parse(int argc, char** argv) {
    Options o;
    o.root = PELVAR_SOURCE_DIR "/dev";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--port") o.port = std::atoi(argv[i + 1]);
        else if (key == "--host") o.host = argv[i + 1];
        else if (key == "--root") o.root = argv[i + 1];
        else if (key == "--fixtures") o.fixtures = argv[i + 1];
        else if (key == "--hold-reports-ms") o.hold_reports_ms = std::atoi(argv[i + 1]);
    }
    return o;
}

}  // namespace
}  // namespace devserver

int main(int argc, char** argv) {
    using namespace devserver;
    Options options = parse(argc, argv);
    httplib::Server server;
    server.set_mount_point("/", options.root);
    // Pages that only the end-to-end tests load.
    server.set_mount_point("/e2e", PELVAR_SOURCE_DIR "/tests/e2e/pages");
    server.Get("/__health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    for (auto& setup : route_setups()) setup(server, options);
    std::signal(SIGPIPE, SIG_IGN);
    // No SO_REUSEPORT (the library's default): a second server on the port must fail to
    // start rather than share it and answer half of another test's requests.
    server.set_socket_options([](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (!server.bind_to_port(options.host, options.port)) {
        std::fprintf(stderr, "devserver: cannot listen on %s:%d\n", options.host.c_str(), options.port);
        return 1;
    }
    std::printf("devserver: http://localhost:%d\n", options.port);
    std::fflush(stdout);
    server.listen_after_bind();
}
