/*
 * Registers the report command's options, each of them writing into parsed as the command line is
 * parsed.
 */
#include "report_args.h"

#include <CLI/CLI.hpp>

#include "run_options.h"

namespace kestrel {

void AddReportOptions(CLI::App& command, SReportArgs& parsed)
{
    AddSinceOption(command, parsed.filter.strSince);
    AddCsvOption(command, parsed.strCsv, "write the groups to FILE instead, a line each (- for standard output)");
    // A plain flag: it is false unless --fleet is given.
    command.add_flag("--fleet", parsed.bFleet, "every station's runs, from the fleet's server (see --journal-url)");
}

}  // namespace kestrel
