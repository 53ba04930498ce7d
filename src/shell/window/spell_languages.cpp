/*
 * Builds the spelling list from a fixed first entry, then the locale names in the order given,
 * each reduced to language and region.
 */
#include "shell/window/spell_languages.h"

#include <algorithm>

namespace pelvar {

std::vector<std::string> spell_checking_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> languages{"pt_BR"};
    for (const auto& name : locale_names) {
        const std::string code = name.substr(0, name.find_first_of(".@"));
        const auto underscore = code.find('_');
        // "en_US.UTF-8" passes as "en_US"; "en", "_US" and "en_" are skipped.
        if (underscore == std::string::npos || underscore == 0 || underscore + 1 == code.size()) continue;
        if (std::find(languages.begin(), languages.end(), code) == languages.end()) languages.push_back(code);
    }
    return languages;
}

}  // namespace pelvar
