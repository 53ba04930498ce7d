// The development server: the demo web app, and the fake service and release server that
// the tests and `make run` talk to. Loopback only.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 5173;
    std::string root = PELVAR_SOURCE_DIR "/dev";
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--port") o.port = std::atoi(argv[i + 1]);
        else if (key == "--host") o.host = argv[i + 1];
        else if (key == "--root") o.root = argv[i + 1];
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    httplib::Server server;
    server.set_mount_point("/", options.root);
    server.Get("/__health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    std::signal(SIGPIPE, SIG_IGN);
    if (!server.bind_to_port(options.host, options.port)) {
        std::fprintf(stderr, "devserver: cannot listen on %s:%d\n", options.host.c_str(), options.port);
        return 1;
    }
    std::printf("devserver: http://localhost:%d\n", options.port);
    std::fflush(stdout);
    server.listen_after_bind();
}
