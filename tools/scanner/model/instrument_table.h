// The rows of the scanner's instrument table, without any toolkit: four texts and the module
// resource string that ties a row to a connected module. Rows are placed when inserted, by
// their label at that moment, and keep their place when the label changes later; a sorted
// widget would move them, so the placement is done here and the view only shows the order.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvek::scanner {

enum Column : std::size_t {
    LogicalName = 0,
    Instrument = 1,
    ResourceDescriptor = 2,
    Connected = 3
};
inline constexpr std::size_t kColumnCount = 4;

inline constexpr std::string_view kUnknownModel = "Unknown";
inline constexpr std::string_view kConnectedYes = "YES";
inline constexpr std::string_view kConnectedNo = "NO";

// Who can use a row's logical name: programs open names of the machine store only; a name
// that exists in the user's store alone serves the scanner and the monitor.
enum class NameScope { None, Personal, MachineWide };

struct TableRow {
    std::array<std::string, kColumnCount> texts;
    std::string moduleResource;  // the row datum: the row's own copy
    NameScope scope = NameScope::None;

    const std::string& label() const { return texts[LogicalName]; }
};

// True when `a` sorts before `b` with letters compared without regard to case (the stores'
// fold, letters sorted as small letters).
bool lessIgnoringCase(std::string_view a, std::string_view b);

class InstrumentTable {
  public:
    std::size_t size() const { return rows_.size(); }
    const TableRow& row(std::size_t index) const { return rows_.at(index); }
    TableRow& row(std::size_t index) { return rows_.at(index); }
    const std::vector<TableRow>& rows() const { return rows_; }

    void clear() { rows_.clear(); }

    // Inserts a row labelled `label` before the first row whose current label is not less than
    // it (else at the end) and returns the new row's index.
    std::size_t insertRow(std::string label);

  private:
    std::vector<TableRow> rows_;
};

}  // namespace tarvek::scanner
