#pragma once

namespace pelvar {

// Turns spelling on in every view of the default web context, in Brazilian Portuguese and
// the user's languages, as the Windows runtime checks every page field by default.
void check_spelling();

}  // namespace pelvar
