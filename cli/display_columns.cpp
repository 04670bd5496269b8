#include "display_columns.h"

#include <locale.h>
#include <wchar.h>

#include <limits>

namespace kestrel {
namespace {

// glibc's character widths, read through C.UTF-8 whatever LC_CTYPE the process was given: a
// factory script often runs with none, and in "C" wcwidth knows no character past ASCII.
// Debian's libc-bin always has C.UTF-8.
locale_t Utf8Locale()
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return utf8;
}

constexpr std::size_t kNotUtf8 = static_cast<std::size_t>(-1);
constexpr std::size_t kCutShort = static_cast<std::size_t>(-2);

// How many bytes of the text's start take at most `columns` columns, and how many they take.
std::size_t FittingBytes(std::string_view text, int columns, int& used)
{
    used = 0;
    const locale_t utf8 = Utf8Locale();
    if (utf8 == locale_t{}) {  // no widths to go by: the whole text, a byte a column
        used = static_cast<int>(text.size());
        return text.size();
    }
    const locale_t previous = uselocale(utf8);
    mbstate_t state{};
    std::size_t kept = 0;
    while (kept < text.size()) {
        wchar_t c = 0;
        std::size_t length = mbrtowc(&c, text.data() + kept, text.size() - kept, &state);
        int width = 1;
        if (length == kNotUtf8 || length == kCutShort) {
            length = 1;
            state = mbstate_t{};
        } else {
            length = length == 0 ? 1 : length;  // a NUL byte
            // A control character has no width of its own: counted as one, the line never runs over.
            const int own = wcwidth(c);
            width = own < 0 ? 1 : own;
        }
        if (used + width > columns) break;
        used += width;
        kept += length;
    }
    uselocale(previous);
    return kept;
}

}  // namespace

std::string ClipToColumns(std::string_view text, int columns)
{
    int used = 0;
    return std::string(text.substr(0, FittingBytes(text, columns, used)));
}

std::size_t DisplayColumns(std::string_view text)
{
    int used = 0;
    FittingBytes(text, std::numeric_limits<int>::max(), used);
    return static_cast<std::size_t>(used);
}

}  // namespace kestrel
