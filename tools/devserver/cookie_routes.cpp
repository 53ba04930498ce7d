// A session cookie, as a web app's sign-in would set it: the tests check that the app keeps
// it across a restart.
#include <nlohmann/json.hpp>

#include "routes.h"

namespace devserver {
namespace {

const RouteRegistrar registrar([](httplib::Server& server, const Options&) {
    server.Get("/__cookie", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Set-Cookie", "pelvar_session=kept; Max-Age=86400; Path=/; HttpOnly; SameSite=Lax");
        res.set_content(nlohmann::json{{"received", req.get_header_value("Cookie")}}.dump(), "application/json");
    });
});

}  // namespace
}  // namespace devserver
