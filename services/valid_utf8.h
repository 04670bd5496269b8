#pragma once
// Text that must be UTF-8 (CSV, JSON) from bytes that may not be: a file name or a handset's
// answer is whatever bytes it is.

#include <string>
#include <string_view>

namespace kestrel {

// The text with what is not UTF-8 replaced by U+FFFD, exactly as the JSON output replaces it,
// so that a CSV and a JSON listing of the same runs read the same.
std::string ValidUtf8(std::string_view text);

}  // namespace kestrel
