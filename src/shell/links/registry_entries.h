#pragma once

// The per-user registry values that make Windows start this program for links of a
// custom scheme. Data only: the Windows layer writes them, tests read them as a table.

#include <string>
#include <vector>

namespace pelvar {

// One value under HKEY_CURRENT_USER. An empty `name` is the key's default value.
// Texts are UTF-8; the registry stores them as wide strings (REG_SZ).
struct RegistryEntry {
    std::string key;
    std::string name;
    std::string value;

    bool operator==(const RegistryEntry&) const = default;
};

// The four values for `scheme`, in the order they are written.
std::vector<RegistryEntry> registry_entries(const std::string& scheme, const std::string& identifier,
                                            const std::string& exe_path);

}  // namespace pelvar
