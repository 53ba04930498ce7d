#pragma once

// Each feature of the development server adds its routes from a file of its own through
// a registrar, so the server grows without one file that everybody edits.

#include <httplib.h>

#include <functional>
#include <string>
#include <vector>

namespace devserver {

struct Options {
    std::string host = "127.0.0.1";
    int port = 5173;
    std::string root;      // the demo web app's folder
    std::string fixtures;  // a folder of files made by the tests (release manifests, packages)
    // How long each report is held before it is stored (0: not held); reports of one name
    // that overlap while held are refused to the test.
    int hold_reports_ms = 0;
};

using RouteSetup = std::function<void(httplib::Server&, const Options&)>;

std::vector<RouteSetup>& route_setups();

struct RouteRegistrar {
    explicit RouteRegistrar(RouteSetup setup) { route_setups().push_back(std::move(setup)); }
};

}  // namespace devserver
