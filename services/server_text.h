#pragma once
// Text for a server that takes only UTF-8 without NUL, with nothing lost: a Linux file name may
// hold any byte but '/' and NUL, and a journal's text any byte at all.

#include <string>
#include <string_view>

namespace kestrel {

// strText as it is when the server can take it. Otherwise each byte that is not part of a
// UTF-8 character (and each NUL) is written as \xNN, with two hex digits, and each backslash is
// doubled, so that the original bytes can be had back; bEscaped says which was done.
std::string ServerText(std::string_view strText, bool& bEscaped);

}  // namespace kestrel
