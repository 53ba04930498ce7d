/*
 * Sets the whole locale first, since LC_ALL would overwrite LC_NUMERIC.
 */
#include "platform/linux/app/locale_linux.h"

#include <clocale>

namespace pelvar {

void adopt_environment_locale() {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace pelvar
