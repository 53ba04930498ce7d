#pragma once

#include <string>

namespace pelvar {

// Where the web view keeps cookies across runs: $XDG_DATA_HOME/<identifier> (or
// ~/.local/share/<identifier>).
std::string website_data_folder();

// Has the default web context (the one the windows' views use) keep its cookies in an
// SQLite file in website_data_folder(). Once per process, before the first view loads.
void keep_website_data();

}  // namespace pelvar
