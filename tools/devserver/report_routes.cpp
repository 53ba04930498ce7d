// Pages under test post what they saw here; the tests read it back.
#include <map>
#include <mutex>

#include "routes.h"

namespace devserver {
namespace {

std::mutex reports_mutex;
std::map<std::string, std::string> reports;

const RouteRegistrar registrar([](httplib::Server& server, const Options&) {
    server.Post(R"(/__report/([\w.-]+))", [](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(reports_mutex);
        reports[req.matches[1]] = req.body;
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content("{}", "application/json");
    });
    server.Get(R"(/__report/([\w.-]+))", [](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(reports_mutex);
        auto it = reports.find(req.matches[1]);
        if (it == reports.end()) {
            res.status = 404;
            return;
        }
        res.set_content(it->second, "application/json");
    });
    server.Delete("/__report", [](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(reports_mutex);
        reports.clear();
        res.set_content("{}", "application/json");
    });
});

}  // namespace
}  // namespace devserver
