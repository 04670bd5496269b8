/*
 * Builds the environment handed to a unit's hook from one finished run's journal row, its port
 * text and the hook's exit code. Each KESTREL_ variable takes one row field as text, and the
 * duration is turned into seconds by SecondsText.
 */
#include "services/unit_hook_environment.h"

namespace kestrel {
namespace {

// "12.345", whatever the locale.
std::string SecondsText(std::optional<int64_t> optMs)
{
    if (!optMs || *optMs < 0) return {};
    std::string strMs = std::to_string(*optMs % 1000);
    // The remainder is padded to three digits, so 7 ms gives "7", then "007", and the text is
    // "0.007"; an absent or negative duration gives empty text.
    strMs.insert(0, 3 - strMs.size(), '0');
    return std::to_string(*optMs / 1000) + "." + strMs;
}

}  // namespace

HookEnvironment UnitHookEnvironment(const CJournalRow& row, const std::string& strPort, int nExitCode)
{
    using enum JournalField;
    return {
        {"KESTREL_PORT", strPort},
        // A COM number's slot is in KESTREL_PORT already.
        {"KESTREL_SLOT", row.Number(Port) ? std::string() : row.Text(Slot)},
        {"KESTREL_DEVICE", row.Text(Device)},
        {"KESTREL_OUTCOME", row.Text(Outcome)},
        {"KESTREL_EXIT_CODE", std::to_string(nExitCode)},
        {"KESTREL_SECONDS", SecondsText(row.Number(DurationMs))},
        {"KESTREL_IMAGE", row.Text(Image)},
        {"KESTREL_IMAGE_SHA256", row.Text(ImageSha256)},
        {"KESTREL_USB_SERIAL", row.Text(UsbSerial)},
        {"KESTREL_RUN_ID", row.Text(Id)},
    };
}

}  // namespace kestrel
