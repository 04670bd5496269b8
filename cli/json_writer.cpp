/*
 * Each Add stores one key in the insertion-ordered JSON object and returns the object, so calls
 * chain. Adding a key that is already there replaces its value where it stands instead of adding a
 * second entry.
 */
#include "json_writer.h"

namespace kestrel {

CJsonObject& CJsonObject::Add(std::string_view key, std::string_view value)
{
    m_object[std::string(key)] = std::string(value);
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, int64_t value)
{
    m_object[std::string(key)] = value;
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, double value)
{
    m_object[std::string(key)] = value;
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, bool value)
{
    m_object[std::string(key)] = value;
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, const std::vector<std::string>& values)
{
    m_object[std::string(key)] = values;
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, const std::vector<std::pair<int64_t, int64_t>>& pairs)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Each pair becomes a two-element array, so {(1,2),(3,4)} is written as [[1,2],[3,4]].
    for (const auto& [first, second] : pairs) list.push_back({first, second});
    m_object[std::string(key)] = std::move(list);
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, const CJsonObject& value)
{
    // The nested object's JSON is copied in, so later Adds on value do not change what this object
    // holds.
    m_object[std::string(key)] = value.m_object;
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view key, const std::vector<CJsonObject>& values)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const CJsonObject& value : values) array.push_back(value.m_object);
    m_object[std::string(key)] = std::move(array);
    return *this;
}

CJsonObject& CJsonObject::AddNull(std::string_view key)
{
    m_object[std::string(key)] = nullptr;
    return *this;
}

CJsonObject& CJsonObject::AddTextOrNull(std::string_view key, std::string_view value)
{
    // Both branches return *this, so a chain goes on either way.
    return value.empty() ? AddNull(key) : Add(key, value);
}

std::string CJsonObject::Str() const
{
    // An indent of -1 keeps everything on one line and leaves the fill character unused. With
    // false, valid non-ASCII text is not escaped, and replace keeps dump from throwing on bad
    // UTF-8.
    return m_object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrel
