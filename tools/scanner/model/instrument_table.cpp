// Row placement of the instrument table.
#include "tools/scanner/model/instrument_table.h"

#include <algorithm>

#include "platform/registry/letter_case.h"

namespace tarvek::scanner {

bool lessIgnoringCase(std::string_view a, std::string_view b) {
    return registry::compareIgnoringCase(a, b, registry::FoldedOrder::SmallLetters) < 0;
}

std::size_t InstrumentTable::insertRow(std::string label) {
    // Not a binary search: labels changed after insertion leave the rows unsorted, and the
    // rule is "the first row whose current label is not less", scanned from the top.
    const auto place = std::find_if(rows_.begin(), rows_.end(), [&](const TableRow& existing) {
        return !lessIgnoringCase(existing.label(), label);
    });
    TableRow row;
    row.texts[LogicalName] = std::move(label);
    const auto inserted = rows_.insert(place, std::move(row));
    return static_cast<std::size_t>(inserted - rows_.begin());
}

}  // namespace tarvek::scanner
