#pragma once

#include <string>

#include "shell/result.h"

namespace pelvar::signin {

struct HttpReply {
    long status = 0;
    // Empty when the body could not be read after the response head arrived.
    std::string body;
};

// One GET with a client of its own: redirects followed up to ten times, certificate
// verification on, no time limit, curl's default "Accept: */*". Fails with curl's error
// text when no response head arrives.
Result<HttpReply> http_get(const std::string& url);

}  // namespace pelvar::signin
