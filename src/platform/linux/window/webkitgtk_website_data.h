#pragma once

#include <string>

namespace pelvar {

// Where the web view keeps cookies across runs: $XDG_DATA_HOME/<identifier> (or
// ~/.local/share/<identifier>).
std::string website_data_folder();
// Where the engine keeps its caches: $XDG_CACHE_HOME/<identifier> (or ~/.cache/<identifier>).
std::string website_cache_folder();

// Has the default web context (the one the windows' views use) keep its cookies in an
// SQLite file in website_data_folder(), both folders private to the user and a damaged
// jar set aside. Once per process, before the first view loads.
void keep_website_data();

}  // namespace pelvar
