#pragma once

// The program's own page for a web app that cannot be reached (no network, a failed load,
// a crashed web process): the product's name and a "Tentar de novo" button that loads the
// web app's address again. Both platforms show the same page.

#include <string>
#include <string_view>

namespace pelvar {

// `page` with its placeholders filled: the name as HTML text, the address as a script
// string literal that cannot end the script element.
std::string fill_offline_page(std::string_view page, const std::string& product_name, const std::string& retry_url);

// The embedded page (assets/offline.html), filled.
std::string offline_page(const std::string& product_name, const std::string& retry_url);

}  // namespace pelvar
