#include "aligned_columns.h"

#include <algorithm>

#include "display_columns.h"

namespace kestrel {

std::string AlignedColumns(const std::vector<std::vector<std::string>>& lines)
{
    std::vector<std::size_t> widths;
    for (const auto& cells : lines) {
        widths.resize(std::max(widths.size(), cells.size()), 0);
        for (std::size_t n = 0; n < cells.size(); ++n) widths[n] = std::max(widths[n], DisplayColumns(cells[n]));
    }
    std::string strOut;
    for (const auto& cells : lines) {
        for (std::size_t n = 0; n < cells.size(); ++n) {
            strOut += cells[n];
            if (n + 1 < cells.size()) strOut += std::string(widths[n] - DisplayColumns(cells[n]) + 2, ' ');
        }
        strOut += '\n';
    }
    return strOut;
}

}  // namespace kestrel
