/*
 * Registers the options that flash and station share and parses them into SFlashArgs, with station
 * alone getting --count. After parsing, AskedType settles the download type from --type or else
 * the DLOAD_TYPE setting. JobMistake uses that type to refuse a job the arguments cannot carry out
 * before any file is read, and AddBackupFailure adds a backup error to a run's end event.
 */
#include "flash_args.h"

#include "services/setting_checks.h"

#include <strings.h>

#include <CLI/CLI.hpp>

#include <cstdlib>

#include "checked_option.h"
#include "image/download_type.h"
#include "protocol/font_address.h"
#include "services/settings_store.h"

namespace kestrel {
namespace {

std::optional<int> ParseType(std::string_view view)
{
    const std::string text(view);
    // A single digit below kDownloadTypeCount is taken as the type number, so "3" gives 3, while
    // "12" goes on to the name match and fails there.
    if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + kDownloadTypeCount) return text[0] - '0';
    // Names match without regard to case, and a name's index in kDownloadTypeNames is its type
    // number: "normal" matches the first name and gives 0.
    for (int i = 0; i < kDownloadTypeCount; ++i)
        if (strcasecmp(text.c_str(), std::string(kDownloadTypeNames[static_cast<std::size_t>(i)]).c_str()) == 0) return i;
    // This spelling is accepted on top of the names in the table and maps to DLOAD_FONT_EMERGENCY.
    if (strcasecmp(text.c_str(), "FONT(EMERGENCY)") == 0) return DLOAD_FONT_EMERGENCY;
    return std::nullopt;
}

std::optional<int> ParseCount(std::string_view text)
{
    // Six digits at most keep atoi within int, so the largest count is 999999; a sign, a space or
    // any other character is refused.
    if (text.empty() || text.size() > 6) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // All zeros parse to 0, which the n > 0 test then refuses: "000" gives no count.
    const int n = std::atoi(std::string(text).c_str());
    return n > 0 ? std::optional<int>(n) : std::nullopt;
}

}  // namespace

void AddFlashOptions(CLI::App& command, SFlashArgs& parsed, bool withCount)
{
    command.add_option("IMAGE", parsed.strImage, "the image file to write")->required()->type_name("")->check(NotBlank("IMAGE"));
    AddParsedOption(command, "--type", "NAME|0-6", parsed.type, ParseType,
                    "--type takes a type name (NORMAL, EMERGENCY, FONT(NORMAL), FONT(EMRGENCY), CHANGE(NORMAL), "
                    "CHANGE(EMERGENCY), COMPARE(EMERGENCY)) or its number 0-6.",
                    "download type, as named in the window's list, or its number (default: the DLOAD_TYPE setting)");
    command.add_option("--old", parsed.strOld, "the image now in the handset, for CHANGE and COMPARE types")
        ->type_name("OLD")
        ->check(NotBlank("--old"));
    AddParsedOption(command, "--font-address", "HEX", parsed.fontAddress, ParseFontAddress,
                    "--font-address takes 1 to 8 hexadecimal digits, with or without 0x.",
                    "flash address of a FONT download (default e00000)");
    command.add_flag("--yes", parsed.bYes, "answer the handset's model-version question with Yes (default No)");
    command.add_option("--on-unit", parsed.strOnUnit,
                       "run CMD through /bin/sh -c after each unit, the unit in KESTREL_* variables (at most 30 s)")
        ->type_name("CMD")
        ->check(NotBlank("--on-unit"));
    // Only station asks for --count; flash leaves parsed.count empty.
    if (withCount)
        AddParsedOption(command, "--count", "N", parsed.count, ParseCount, "--count takes a number of units from 1.",
                        "flash exactly N units, then end (default: on Ctrl+C)");
}

SCheckedSetting<int32_t> AskedType(const SFlashArgs& args)
{
    // --type wins and carries no note; otherwise the stored setting is checked, and DLOAD_NORMAL
    // is the fallback.
    if (args.type) return {*args.type, {}};
    return CheckDownloadTypeSetting(StoredSettingLookup(), kSettingDloadType, DLOAD_NORMAL);
}

std::string JobMistake(const SFlashArgs& args)
{
    // The type is taken through AskedType, so a DLOAD_TYPE setting of COMPARE(EMERGENCY) also
    // needs --old.
    if (AskedType(args).value == DLOAD_COMPARE_EMERGENCY && args.strOld.empty())
        return "COMPARE(EMERGENCY) compares with the image now in the handset: give it with --old OLD.";
    return {};
}

CJsonObject& AddBackupFailure(CJsonObject& endEvent, const SRunStatistics& stats)
{
    // The key is added only when a failure text exists; either way the same object comes back so
    // the caller can keep chaining.
    return stats.strBackupFailure.empty() ? endEvent : endEvent.Add("backup_error", stats.strBackupFailure);
}

}  // namespace kestrel
