// International domain names through libidn2.
#include <idn2.h>

#include <cstdlib>

#include "shell/net/idna.h"

namespace pelvar::platform {

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string input(domain);
    char* output = nullptr;
    // Nontransitional UTS #46 processing maps (lower case, full-width dots) before the check.
    int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) return std::nullopt;
    std::string ascii(output);
    idn2_free(output);
    return ascii;
}

}  // namespace pelvar::platform
