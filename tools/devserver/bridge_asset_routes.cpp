// The bridge script as stored, so that a test page can run it a second time and see that
// nothing changes.
#include <fstream>
#include <sstream>

#include "routes.h"

namespace devserver {
namespace {

const RouteRegistrar registrar([](httplib::Server& server, const Options&) {
    server.Get("/__assets/bridge.js", [](const httplib::Request&, httplib::Response& res) {
        std::ifstream in(PELVAR_SOURCE_DIR "/assets/bridge.js", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        res.set_content(text.str(), "text/javascript; charset=utf-8");
    });
});

}  // namespace
}  // namespace devserver
