// Pages under test post what they saw here; the tests read it back.
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "routes.h"

namespace devserver {
namespace {

std::mutex reports_mutex;
std::map<std::string, std::string> reports;

// Only the last body received under a name is kept, so a page must send the reports of one
// name one after the other: requests sent side by side may be stored in any order. When
// reports are held, each waits a while before it is stored, and a name whose reports were
// sent side by side is refused to the test from then on.
std::map<std::string, int> held;
std::map<std::string, bool> side_by_side;

const RouteRegistrar registrar([](httplib::Server& server, const Options& options) {
    server.Post(R"(/__report/([\w.-]+))", [hold = std::chrono::milliseconds(options.hold_reports_ms)](
                                              const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        std::unique_lock lock(reports_mutex);
        if (hold.count() > 0) {
            if (held[name]++ > 0) side_by_side[name] = true;
            lock.unlock();
            std::this_thread::sleep_for(hold);
            lock.lock();
            --held[name];
        }
        reports[name] = req.body;
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content("{}", "application/json");
    });
    server.Get(R"(/__report/([\w.-]+))", [](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(reports_mutex);
        if (side_by_side[req.matches[1]]) {
            res.status = 409;
            res.set_content("the page sent reports of this name side by side: the one kept may not be its latest",
                            "text/plain");
            return;
        }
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
        side_by_side.clear();
        res.set_content("{}", "application/json");
    });
});

}  // namespace
}  // namespace devserver
