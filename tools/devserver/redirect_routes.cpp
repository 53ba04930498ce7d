// A redirect to any address, as a web app's sign-in hand-off to a provider would answer.
#include "routes.h"

namespace devserver {
namespace {

const RouteRegistrar registrar([](httplib::Server& server, const Options&) {
    server.Get("/__redirect", [](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(req.get_param_value("to"), 302);
    });
});

}  // namespace
}  // namespace devserver
