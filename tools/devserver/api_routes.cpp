// The fake service API: sign-in code redemption. Each code picks an answer, so the tests
// and the demo can reach every outcome the app shows.
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "routes.h"

namespace devserver {
namespace {

std::mutex redeemed_mutex;
std::vector<std::string> redeemed;

void redeem(const httplib::Request& req, httplib::Response& res, const Options& options) {
    std::string code = req.get_param_value("code");
    {
        std::lock_guard lock(redeemed_mutex);
        redeemed.push_back(code);
    }
    auto json = [&res](int status, const nlohmann::json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    };
    if (code == "ok" || code.rfind("ok-", 0) == 0) {
        std::string page = "http://localhost:" + std::to_string(options.port) + "/";
        json(200, {{"url", page + "?signed-in=" + httplib::detail::encode_query_param(code)}});
    } else if (code.rfind("e2e-", 0) == 0) {
        // The end-to-end tests sign in to a page that reports where it landed.
        std::string page = "http://localhost:" + std::to_string(options.port) + "/e2e/signed-in/";
        json(200, {{"url", page + "?code=" + httplib::detail::encode_query_param(code)}});
    } else if (code == "html") {
        res.status = 500;
        res.set_content("<!doctype html><title>Erro</title><h1>Erro interno</h1>", "text/html");
    } else if (code == "no-url") {
        json(200, nlohmann::json::object());
    } else if (code == "expired") {
        json(401, {{"error", "código expirado"}});
    } else {
        json(401, {{"error", "código inválido"}});
    }
}

const RouteRegistrar registrar([](httplib::Server& server, const Options& options) {
    server.Get("/api/desktop/redeem", [options](const httplib::Request& req, httplib::Response& res) {
        redeem(req, res, options);
    });
    // What the fake service was asked to redeem, in order: the tests read it back.
    server.Get("/__redeemed", [](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(redeemed_mutex);
        res.set_content(nlohmann::json(redeemed).dump(), "application/json");
    });
});

}  // namespace
}  // namespace devserver
