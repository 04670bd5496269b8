#pragma once
// Options the commands that read runs share: history and report.

#include <string>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kestrel {

// --since DATE, as UTC text the journal compares with.
CLI::Option* AddSinceOption(CLI::App& command, std::string& strSince);
// --csv FILE.
CLI::Option* AddCsvOption(CLI::App& command, std::string& strCsv, const char* help);

}  // namespace kestrel
