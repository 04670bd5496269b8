#pragma once
// Lines of cells in columns as wide as their widest cell on a terminal (a Hangul syllable takes
// two columns), two spaces apart; the last column is not padded.

#include <string>
#include <vector>

namespace kestrel {

std::string AlignedColumns(const std::vector<std::vector<std::string>>& lines);

}  // namespace kestrel
