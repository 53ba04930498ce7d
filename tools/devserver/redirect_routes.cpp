// A redirect to any address, as a web app's sign-in hand-off to a provider would answer;
// ?code=307 (or 308) keeps the method and body of a form that was posted to it.
#include <cstdlib>

#include "routes.h"

namespace devserver {
namespace {

const RouteRegistrar registrar([](httplib::Server& server, const Options&) {
    auto redirect = [](const httplib::Request& req, httplib::Response& res) {
        const int code = req.has_param("code") ? std::atoi(req.get_param_value("code").c_str()) : 302;
        res.set_redirect(req.get_param_value("to"), code >= 300 && code < 400 ? code : 302);
    };
    server.Get("/__redirect", redirect);
    server.Post("/__redirect", redirect);
});

}  // namespace
}  // namespace devserver
