/*
 * Reads a named setting through a lookup and checks it against what its use allows. Empty text
 * gives the default with no note, and usable text gives its value. Anything else gives the default
 * with a note built by Note, which shows control characters as \xNN. The flag, baud and
 * download-type checks all pass through CheckNumberSetting with their own range and wording. Font
 * addresses and image paths have their own parsing.
 */
#include "services/setting_checks.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>

#include "image/download_type.h"
#include "protocol/font_address.h"

namespace kestrel {
namespace {

std::string Read(const SettingLookup& settings, std::string_view strName)
{
    // A null lookup reads as empty, so every check then gives its default without a note.
    return settings ? settings(std::string(strName)) : std::string();
}

// The text as it can be shown on a line: a control character as \xNN.
std::string Shown(const std::string& strText)
{
    std::string shown;
    for (const char c : strText) {
        const auto byte = static_cast<unsigned char>(c);
        // A tab becomes \x09 and DEL becomes \x7F; bytes from 0x80 upward are kept as they are.
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        char szEscape[5];
        std::snprintf(szEscape, sizeof szEscape, "\\x%02X", byte);
        shown += szEscape;
    }
    return shown;
}

std::string Note(std::string_view strName, const std::string& strText, std::string_view strAllowed, std::string_view strUsed)
{
    // For example, BAUD set to "2" gives: The setting BAUD is "2", not 0 (57600) or 1 (115200): 1
    // (115200) is used.
    return "The setting " + std::string(strName) + " is \"" + Shown(strText) + "\", not " + std::string(strAllowed) +
           ": " + std::string(strUsed) + " is used.";
}

std::string TypeText(int32_t nType)
{
    // nType indexes the name table, so it must be from 0 to kDownloadTypeCount - 1.
    return std::to_string(nType) + " (" + std::string(kDownloadTypeNames[static_cast<std::size_t>(nType)]) + ")";
}

}  // namespace

SCheckedSetting<int32_t> CheckNumberSetting(const SettingLookup& settings, std::string_view strName, int32_t nMin,
                                            int32_t nMax, int32_t nDefault, std::string_view strAllowed,
                                            std::string_view strUsed)
{
    const std::string text = Read(settings, strName);
    if (text.empty()) return {nDefault, {}};
    int32_t nValue = 0;
    const char* const pEnd = text.data() + text.size();
    const auto [pStop, error] = std::from_chars(text.data(), pEnd, nValue);
    // The whole text must parse. "1x" stops early, a leading space or "+" fails, and a number too
    // large for int32_t reports an error; each of these gives the default with a note.
    if (error == std::errc() && pStop == pEnd && nValue >= nMin && nValue <= nMax) return {nValue, {}};
    return {nDefault, Note(strName, text, strAllowed, strUsed)};
}

SCheckedSetting<bool> CheckFlagSetting(const SettingLookup& settings, std::string_view strName, bool bDefault)
{
    const SCheckedSetting<int32_t> flag =
        CheckNumberSetting(settings, strName, 0, 1, bDefault ? 1 : 0, "0 or 1", bDefault ? "1" : "0");
    return {flag.value != 0, flag.strNote};
}

SCheckedSetting<int32_t> CheckBaudSetting(const SettingLookup& settings)
{
    return CheckNumberSetting(settings, "BAUD", 0, 1, 1, "0 (57600) or 1 (115200)", "1 (115200)");
}

SCheckedSetting<int32_t> CheckDownloadTypeSetting(const SettingLookup& settings, std::string_view strName,
                                                  int32_t nDefault)
{
    // The default is shown as its number with its name in brackets.
    return CheckNumberSetting(settings, strName, 0, kDownloadTypeCount - 1, nDefault,
                              "a download type from 0 to " + std::to_string(kDownloadTypeCount - 1), TypeText(nDefault));
}

SCheckedSetting<uint32_t> CheckFontAddressSetting(const SettingLookup& settings, std::string_view strName,
                                                  uint32_t dwDefault)
{
    const std::string text = Read(settings, strName);
    if (text.empty()) return {dwDefault, {}};
    if (const std::optional<uint32_t> optAddress = ParseFontAddress(text)) return {*optAddress, {}};
    char szUsed[16];
    // The default is written in lowercase hexadecimal without a prefix: 0x1F000 shows as "1f000".
    std::snprintf(szUsed, sizeof szUsed, "%x", dwDefault);
    return {dwDefault, Note(strName, text, "1 to 8 hexadecimal digits", szUsed)};
}

SCheckedSetting<std::string> CheckImagePathSetting(const SettingLookup& settings, std::string_view strName)
{
    const std::string strPath = Read(settings, strName);
    if (strPath.empty()) return {{}, {}};
    std::error_code error;
    // The path must be a regular file this process can read. The error_code form keeps filesystem
    // failures from throwing; a failure counts as not a file.
    if (std::filesystem::is_regular_file(strPath, error) && ::access(strPath.c_str(), R_OK) == 0) return {strPath, {}};
    // Tells a path that exists but cannot be used apart from one that is missing.
    const char* pszWhy = std::filesystem::exists(strPath, error) ? "which is no file that can be read" : "which is not there";
    return {{}, "The setting " + std::string(strName) + " names " + strPath + ", " + pszWhy + ": no image is used."};
}

}  // namespace kestrel
