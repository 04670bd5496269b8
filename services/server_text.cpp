/*
 * Checks text against well-formed UTF-8 and, when any byte fails, rewrites the whole text in a
 * form that can be undone. CharacterLength gives the byte length of the character at a position,
 * or 0. IsServerText walks the text with it, and ServerText walks it again to escape each failing
 * byte and to double backslashes.
 */
#include "services/server_text.h"

#include <cstdint>
#include <cstdio>

namespace kestrel {
namespace {

// The length of the well-formed UTF-8 character (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF) at the start of strText, or 0; NUL counts as not well-formed here.
std::size_t CharacterLength(std::string_view strText)
{
    const auto byte = [&](std::size_t n) { return static_cast<uint8_t>(strText[n]); };
    const uint8_t nLead = byte(0);
    if (nLead == 0) return 0;
    if (nLead < 0x80) return 1;
    std::size_t nLength;
    // Narrowed below for some leads: E0 needs A0 or above (no overlong forms), ED stops at 9F (no
    // surrogates), F0 needs 90 or above, and F4 stops at 8F (nothing past U+10FFFF). ED A0 80
    // gives 0.
    uint8_t nLow = 0x80, nHigh = 0xBF;  // the second byte's range
    if (nLead >= 0xC2 && nLead <= 0xDF) nLength = 2;
    else if (nLead >= 0xE0 && nLead <= 0xEF) {
        nLength = 3;
        if (nLead == 0xE0) nLow = 0xA0;
        if (nLead == 0xED) nHigh = 0x9F;
    } else if (nLead >= 0xF0 && nLead <= 0xF4) {
        nLength = 4;
        if (nLead == 0xF0) nLow = 0x90;
        if (nLead == 0xF4) nHigh = 0x8F;
    } else {
        return 0;
    }
    // The size is checked before byte(1) is read, so a sequence cut short at the end gives 0.
    if (strText.size() < nLength || byte(1) < nLow || byte(1) > nHigh) return 0;
    for (std::size_t n = 2; n < nLength; ++n)
        if (byte(n) < 0x80 || byte(n) > 0xBF) return 0;
    return nLength;
}

bool IsServerText(std::string_view strText)
{
    for (std::size_t nAt = 0; nAt < strText.size();) {
        const std::size_t nLength = CharacterLength(strText.substr(nAt));
        if (nLength == 0) return false;
        nAt += nLength;
    }
    return true;
}

}  // namespace

std::string ServerText(std::string_view strText, bool& bEscaped)
{
    bEscaped = !IsServerText(strText);
    // Valid text comes back unchanged, backslashes included; they are only doubled when escaping.
    if (!bEscaped) return std::string(strText);
    std::string strEscaped;
    for (std::size_t nAt = 0; nAt < strText.size();) {
        const std::size_t nLength = CharacterLength(strText.substr(nAt));
        if (nLength == 0) {
            char szByte[5];
            // Byte FF becomes \xFF and NUL becomes \x00, and only that one byte is consumed.
            std::snprintf(szByte, sizeof szByte, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(strText[nAt])));
            strEscaped += szByte;
            ++nAt;
        } else {
            strEscaped += strText[nAt] == '\\' ? std::string_view("\\\\") : strText.substr(nAt, nLength);
            nAt += nLength;
        }
    }
    return strEscaped;
}

}  // namespace kestrel
