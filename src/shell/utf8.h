#pragma once

#include <string>
#include <string_view>

// Text that reaches JSON, a dialog or the page must be valid UTF-8: the JSON writer throws
// on anything else, and toolkits draw garbage or warn. Server data, archive entry names and
// file names are bytes until they pass through here.
namespace pelvar {

bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid sequence with U+FFFD (the maximal valid prefix of a broken
// sequence counts as one, as the encoding standard decodes).
std::string to_valid_utf8(std::string_view bytes);

}  // namespace pelvar
