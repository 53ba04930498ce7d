#include "shell/net/system_proxy.h"

namespace pelvar {

// libcurl reads http_proxy, https_proxy and no_proxy itself: the settings the desktop's
// programs share on Linux.
std::optional<std::string> system_proxy_for(const std::string&) { return std::nullopt; }

}  // namespace pelvar
