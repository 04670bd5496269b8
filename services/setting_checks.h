#pragma once
// Stored settings read for use, each checked: a text that cannot be used as it is gives the
// setting's default and a line naming the setting, the text and the value used instead, for
// the front end to show once. The window and the command line read the same settings
// through these.

#include <cstdint>
#include <string>
#include <string_view>

#include "serial/com_map.h"

namespace kestrel {

template <typename T>
struct SCheckedSetting {
    T value;
    std::string strNote;  // "" when the text was used, or there was none
};

// A whole number from nMin to nMax; strAllowed says which in words, strUsed the default.
SCheckedSetting<int32_t> CheckNumberSetting(const SettingLookup& settings, std::string_view strName, int32_t nMin,
                                            int32_t nMax, int32_t nDefault, std::string_view strAllowed,
                                            std::string_view strUsed);
// 0 or 1.
SCheckedSetting<bool> CheckFlagSetting(const SettingLookup& settings, std::string_view strName, bool bDefault);
// BAUD: the index of the line speed, 0 (57600) or 1 (115200, also when unset).
SCheckedSetting<int32_t> CheckBaudSetting(const SettingLookup& settings);
// A download type by its number, 0 to 6 (DLOAD_TYPE, station/DLOAD_TYPE).
SCheckedSetting<int32_t> CheckDownloadTypeSetting(const SettingLookup& settings, std::string_view strName,
                                                  int32_t nDefault);
// A FONT download's flash address, in hexadecimal.
SCheckedSetting<uint32_t> CheckFontAddressSetting(const SettingLookup& settings, std::string_view strName,
                                                  uint32_t dwDefault);
// The path of an image file that can be read; "" when unset or when it cannot.
SCheckedSetting<std::string> CheckImagePathSetting(const SettingLookup& settings, std::string_view strName);

}  // namespace kestrel
