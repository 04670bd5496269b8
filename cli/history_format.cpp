/*
 * Turns journal rows into the three shapes the history command prints: an aligned table with a
 * header row, one field per line for a single run, and one JSON object per run. The table and the
 * details pass each text through Shown, which prints "-" for an empty value and escapes the rest
 * with TerminalSafe, while the JSON keeps raw values.
 */
#include "history_format.h"

#include <algorithm>

#include "aligned_columns.h"
#include "terminal_text.h"

namespace kestrel {
namespace {

// A name in the journal came from a file or a device: it must not steer the terminal.
std::string Shown(const CJournalRow& row, JournalField eField)
{
    const std::string strText = row.Text(eField);
    return strText.empty() ? "-" : TerminalSafe(strText);
}

}  // namespace

std::string HistoryListing(const std::vector<CJournalRow>& rows, bool bWithStation)
{
    std::vector<JournalField> fields;
    // The station column comes ahead of the listed fields, and only when it is asked for.
    if (bWithStation) fields.push_back(JournalField::StationName);
    fields.insert(fields.end(), ListedJournalFields().begin(), ListedJournalFields().end());
    // Row 0 holds the headers and each journal row adds one line below it, so an empty rows vector
    // still gives the header line.
    std::vector<std::vector<std::string>> lines(1);
    for (const JournalField eField : fields) lines[0].emplace_back(FieldInfo(eField).strHeader);
    for (const CJournalRow& row : rows) {
        lines.emplace_back();
        for (const JournalField eField : fields) lines.back().push_back(Shown(row, eField));
    }
    return AlignedColumns(lines);
}

std::string HistoryDetails(const CJournalRow& row)
{
    std::size_t nWidth = 0;
    // The longest header sets the width so every value starts in one column: with headers "Port"
    // and "Result" the width is 6, "Port:" gets 6-4+1 = 3 spaces and "Result:" gets 1.
    for (const SJournalFieldInfo& info : JournalFields()) nWidth = std::max(nWidth, info.strHeader.size());
    std::string strOut;
    for (const SJournalFieldInfo& info : JournalFields())
        strOut += std::string(info.strHeader) + ':' + std::string(nWidth - info.strHeader.size() + 1, ' ') + Shown(row, info.eField) + '\n';
    return strOut;
}

CJsonObject HistoryJson(const CJournalRow& row)
{
    CJsonObject object;
    object.Add("event", "run");
    for (const SJournalFieldInfo& info : JournalFields()) {
        const JournalValue& value = row.Get(info.eField);
        // Any value that is neither an int64_t nor a string becomes null, so every field of
        // JournalFields appears as a key.
        if (const auto* pNumber = std::get_if<int64_t>(&value))
            object.Add(info.strColumn, *pNumber);
        else if (const auto* pText = std::get_if<std::string>(&value))
            object.Add(info.strColumn, std::string_view(*pText));
        else
            object.AddNull(info.strColumn);
    }
    return object;
}

}  // namespace kestrel
