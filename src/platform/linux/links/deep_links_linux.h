#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app/app.h"
#include "shell/app/facilities.h"
#include "shell/links/link_delivery.h"

namespace pelvar {

// Link schemes handled through a hidden desktop entry made the default handler, links
// taken from the launch arguments.
class LinuxDeepLinks : public DeepLinks {
public:
    LinuxDeepLinks(std::vector<std::string> schemes, std::string product_name, std::string identifier);

    // A packaged program (its desktop entry installed beside it, <prefix>/share/applications)
    // writes nothing. Any other rewrites $XDG_DATA_HOME/applications/<identifier>-handler.desktop
    // and the defaults in $XDG_CONFIG_HOME/mimeapps.list, then refreshes the desktop database
    // where the tool exists; unless the installed package holds the links (see
    // writes_own_scheme_handler), which it leaves alone.
    Status register_schemes() override;
    Result<std::vector<std::string>> launch_links() override;
    void set_listener(std::function<void(std::vector<std::string>)> listener) override;
    void offer_arguments(const std::vector<std::string>& args) override;

    std::string desktop_file_name() const { return identifier_ + "-handler.desktop"; }

private:
    LinkDelivery delivery_;
    std::string product_name_;
    std::string identifier_;
};

class DeepLinkFacility : public Facility {
public:
    Status init(App& app) override;
};

}  // namespace pelvar
