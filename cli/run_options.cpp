/*
 * Adds the two options that history and report both take, each checked as it is parsed.
 */
#include "run_options.h"

#include <CLI/CLI.hpp>

#include "checked_option.h"
#include "history_since.h"

namespace kestrel {

CLI::Option* AddSinceOption(CLI::App& command, std::string& strSince)
{
    return AddCheckedOption(
        command, "--since", "DATE",
        [&strSince](const std::string& text) {
            // An unreadable date gives nullopt, which is stored as empty text, so the check
            // answers false.
            strSince = SinceUtc(text).value_or("");
            return !strSince.empty();
        },
        kSinceRefusal, "only the runs started at or after DATE: 2026-12-10, 2026-12-10T08:30 (UTC), 2026-12-10T17:30+09:00");
}

CLI::Option* AddCsvOption(CLI::App& command, std::string& strCsv, const char* help)
{
    // The NotBlank check is applied to the FILE given with --csv.
    return command.add_option("--csv", strCsv, help)->type_name("FILE")->check(NotBlank("--csv"));
}

}  // namespace kestrel
