#pragma once

#include <string>

namespace pelvar {

// "404 Not Found"; "299 <unknown status code>" for a code without a standard phrase.
std::string http_status_text(long code);

}  // namespace pelvar
