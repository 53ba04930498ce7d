/*
 * Writes text to standard output and flushes it before returning.
 */
#include <cstdio>

#include "shell/app/platform.h"

namespace pelvar {

void platform::write_standard_output(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace pelvar
