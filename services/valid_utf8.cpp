#include "services/valid_utf8.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kestrel {

std::string ValidUtf8(std::string_view text)
{
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return std::string(text);
    // Through the JSON library's own replacement, so that both outputs replace the same bytes.
    const std::string quoted =
        nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace kestrel
