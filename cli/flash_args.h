#pragma once
// The arguments of flash and station.

#include <cstdint>
#include <optional>
#include <string>

#include "json_writer.h"
#include "protocol/download_run.h"
#include "protocol/download_view.h"
#include "protocol/run_ending.h"
#include "services/setting_checks.h"

namespace CLI {
class App;
}

namespace kestrel {

struct SFlashArgs {
    std::string strImage;
    std::string strOld;
    std::optional<int> type;
    std::optional<uint32_t> fontAddress;
    bool bYes = false;
    std::optional<int> count;  // station: units to flash before ending
    std::string strOnUnit;     // a shell command run after each unit
    std::string strJournalUrl; // --journal-url, a global option
};

// Adds the image and the options of flash to the command, parsed into parsed; withCount
// adds station's --count.
void AddFlashOptions(CLI::App& command, SFlashArgs& parsed, bool withCount);

// The type asked for: --type, else the DLOAD_TYPE setting, with the note on a setting that
// cannot be used.
SCheckedSetting<int32_t> AskedType(const SFlashArgs& args);
// What makes the job impossible as the command line gives it, before any file is read
// (COMPARE without --old); "" when nothing does.
std::string JobMistake(const SFlashArgs& args);

// A run's end event also tells of a backup that was not made ("backup_error").
CJsonObject& AddBackupFailure(CJsonObject& endEvent, const SRunStatistics& stats);

}  // namespace kestrel
