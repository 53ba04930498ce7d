#pragma once

#include <string>
#include <string_view>

namespace pelvar {

bool is_valid_utf8(std::string_view text);

}  // namespace pelvar
