/*
 * Registers the history command's list filters and its "show ID" subcommand, and each one writes
 * what it parses into the shared SJournalFilter. Every checked option's lambda returns false on
 * bad text, so its message is reported. The list options are gathered so that show can exclude
 * them, which leaves show to combine only with the other options.
 */
#include "history_args.h"

#include <CLI/CLI.hpp>

#include "checked_option.h"
#include "run_options.h"
#include "services/port_options.h"
#include "services/settings_store.h"

namespace kestrel {

void AddHistoryOptions(CLI::App& command, SHistoryArgs& parsed)
{
    SJournalFilter& filter = parsed.filter;
    const std::vector<CLI::Option*> listOptions{
        AddCheckedOption(
            command, "--limit", "N",
            [&filter](const std::string& text) {
                // Text that does not parse leaves nLimit at -1 and returns false.
                const auto optLimit = ParseDecimal(text);
                filter.nLimit = static_cast<int>(optLimit.value_or(-1));
                return optLimit.has_value();
            },
            "--limit takes a number of runs.", "only the N newest runs"),
        // Unlike the other commands' --port, this one picks runs, it opens nothing: a slot as
        // the runs were given it, whatever node its handset had.
        AddCheckedOption(
            command, "--port", "N|COMn|PATH|usb:ID_PATH|SLOTn",
            [&filter](const std::string& text) {
                std::string slot = text;
                // SLOTn is replaced by that slot's stored value, which is then classified like any
                // other text.
                if (const auto optSlot = ParseSlotName(text)) slot = StoredSettingLookup()(SlotSettingName(*optSlot));
                // A path, or usb: with an ID_PATH after it, filters on the slot text as the runs
                // recorded it; a bare "usb:" falls through to the port number parse.
                if (slot.starts_with('/') || (slot.starts_with(kUsbSlotPrefix) && slot.size() > kUsbSlotPrefix.size())) {
                    filter.strSlotOrDevice = slot;
                    return true;
                }
                // What remains must be a port number or COMn, for example "COM3" or "3".
                filter.optPort = ParsePortNumber(slot);
                return filter.optPort.has_value();
            },
            "--port takes a number from 1 to 255, COMn, a device path or link, usb:ID_PATH or SLOTn (a set slot).",
            "only the runs on this port or slot"),
        AddSinceOption(command, filter.strSince),
        AddCheckedOption(
            command, "--outcome", "O",
            [&filter](const std::string& text) {
                // The text is stored even when it is no known outcome; the return value decides
                // whether the option is accepted.
                filter.strOutcome = text;
                return IsJournalOutcome(text);
            },
            "--outcome takes completed, nothing-to-do, stopped, handset-error, no-response, port-error, file-error, refused, "
            "running or interrupted.",
            "only the runs that ended so (or are running, or were interrupted)"),
        AddCsvOption(command, parsed.strCsv, "write the runs with every field to FILE instead (- for standard output)"),
    };
    command.add_flag("--fleet", parsed.bFleet, "the runs of every station, from the fleet's server (see --journal-url)");
    command.add_option("--station", parsed.strStation, "with --fleet: only the runs of the station NAME")
        ->type_name("NAME")
        ->check(NotBlank("--station"));

    CLI::App* pShow = command.add_subcommand("show", "show one run with every field");
    // Lets options of the parent command, such as --json, come after "show ID".
    pShow->fallthrough();  // --json may follow
    AddCheckedOption(
        *pShow, "ID", "",
        [&filter](const std::string& text) {
            const auto optId = ParseDecimal(text);
            filter.optId = optId;
            return optId.has_value();
        },
        "ID is the number of a run, as history lists it.", "the run's number, as history lists it")
        ->required();
    // Combining any list option, such as --limit, with show is refused at parse time; --fleet and
    // --station are not in the list, and RunHistoryCommand refuses --fleet with an ID itself.
    for (CLI::Option* pOption : listOptions) pShow->excludes(pOption);
}

}  // namespace kestrel
