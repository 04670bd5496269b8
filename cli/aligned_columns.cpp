/*
 * Lays rows of cells out as text in two passes: the first measures each cell's terminal width and
 * keeps the widest per column, the second writes each cell padded to its column.
 */
#include "aligned_columns.h"

#include <algorithm>

#include "display_columns.h"

namespace kestrel {

std::string AlignedColumns(const std::vector<std::vector<std::string>>& lines)
{
    // Each cell is measured once: the measure walks its characters under another locale.
    std::vector<std::vector<std::size_t>> cellWidths;
    std::vector<std::size_t> widths;
    for (const auto& cells : lines) {
        // Rows may differ in length; a longer row adds columns that start at width 0.
        widths.resize(std::max(widths.size(), cells.size()), 0);
        cellWidths.emplace_back();
        for (std::size_t n = 0; n < cells.size(); ++n) {
            cellWidths.back().push_back(DisplayColumns(cells[n]));
            widths[n] = std::max(widths[n], cellWidths.back().back());
        }
    }
    std::string strOut;
    for (std::size_t nLine = 0; nLine < lines.size(); ++nLine) {
        const auto& cells = lines[nLine];
        for (std::size_t n = 0; n < cells.size(); ++n) {
            strOut += cells[n];
            // Column 5 wide, cell 3 wide: 4 spaces follow it.
            if (n + 1 < cells.size()) strOut += std::string(widths[n] - cellWidths[nLine][n] + 2, ' ');
        }
        strOut += '\n';
    }
    return strOut;
}

}  // namespace kestrel
