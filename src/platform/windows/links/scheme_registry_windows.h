#pragma once

// Per-user registration of the custom URL schemes, rewritten at every start so the
// scheme always starts the copy of the program that ran last.

#include <string>
#include <vector>

#include "shell/base/result.h"
#include "shell/links/registry_entries.h"

namespace pelvar {

// Writes each entry as a REG_SZ value under HKEY_CURRENT_USER, creating keys as needed.
Status write_registry_entries(const std::vector<RegistryEntry>& entries);

// A REG_SZ value under HKEY_CURRENT_USER; an empty `name` reads the default value.
Result<std::string> read_registry_value(const std::string& key, const std::string& name);

// The full path of the running executable.
Result<std::string> executable_path();

// Registers `scheme` for this executable under the application identifier.
Status register_scheme(const std::string& scheme, const std::string& identifier);

}  // namespace pelvar
