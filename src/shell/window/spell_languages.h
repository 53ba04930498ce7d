#pragma once

// The languages the web view checks spelling in: Brazilian Portuguese, the product's own,
// then the user's, as the Windows runtime checks in the user's languages.

#include <string>
#include <vector>

namespace pelvar {

// From the user's locale names, most wanted first ("en_US.UTF-8", "en_US", "en", "C", as
// the C library lists them): "pt_BR", then each language with a region, without encoding
// or modifier, once. Plain language codes ("en") and "C"/"POSIX" add nothing: a dictionary
// is named by language and region.
std::vector<std::string> spell_checking_languages(const std::vector<std::string>& locale_names);

}  // namespace pelvar
