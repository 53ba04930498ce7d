// The fake release server: the manifest and the signed packages that a fixture maker
// (tools/devserver/make_release_fixtures.py) wrote into the --fixtures folder. Packages are
// sent in paced pieces so that the app's download progress can be watched.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "routes.h"

namespace devserver {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = 64 * 1024;
constexpr auto kPause = std::chrono::milliseconds(20);

std::shared_ptr<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream out;
    out << in.rdbuf();
    return std::make_shared<std::string>(out.str());
}

const RouteRegistrar registrar([](httplib::Server& server, const Options& options) {
    if (options.fixtures.empty()) return;
    fs::path fixtures = options.fixtures;

    server.Get("/latest.json", [fixtures](const httplib::Request&, httplib::Response& res) {
        auto manifest = read_whole(fixtures / "latest.json");
        if (!manifest) {
            res.status = 404;
            return;
        }
        res.set_content(*manifest, "application/json");
    });

    // The name pattern has no separators and no leading dot, so it stays in the folder.
    server.Get(R"(/releases/([A-Za-z0-9_][A-Za-z0-9._-]*))",
               [fixtures](const httplib::Request& req, httplib::Response& res) {
        auto body = read_whole(fixtures / "releases" / std::string(req.matches[1]));
        if (!body) {
            res.status = 404;
            return;
        }
        auto piece = [body](std::size_t offset, httplib::DataSink& sink) {
            std::this_thread::sleep_for(kPause);
            return sink.write(body->data() + offset, std::min(kPiece, body->size() - offset));
        };
        // ?chunked=1 leaves out the size, as some servers do.
        if (req.has_param("chunked")) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [body, piece](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                return piece(offset, sink);
            });
            return;
        }
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return piece(offset, sink);
        });
    });
});

}  // namespace
}  // namespace devserver
