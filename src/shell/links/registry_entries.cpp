#include "shell/links/registry_entries.h"

namespace pelvar {

std::vector<RegistryEntry> registry_entries(const std::string& scheme, const std::string& identifier,
                                            const std::string& exe_path) {
    const std::string root = "Software\\Classes\\" + scheme;
    return {
        {root, "", "URL:" + identifier + " protocol"},
        // Its presence, not its value, marks the key as a URL scheme.
        {root, "URL Protocol", ""},
        {root + "\\DefaultIcon", "", exe_path + ",0"},
        {root + "\\shell\\open\\command", "", "\"" + exe_path + "\" \"%1\""},
    };
}

}  // namespace pelvar
