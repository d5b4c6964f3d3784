// The text mode.
#include "tools/scanner/model/list_mode.h"

#include "tools/scanner/model/scanner.h"

namespace tarvek::scanner {

namespace {

// Collects library failures for the text mode: each text is written to `err` on its own line, and
// `failed` stays set so that `runListMode` can return 1 for any failure reported after a
// successful start.
class StreamNotices final : public Notices {
  public:
    explicit StreamNotices(std::ostream& err) : err_(err) {}
    void libraryFailure(std::string_view text) override {
        err_ << text << '\n';
        failed = true;
    }
    bool failed = false;

  private:
    std::ostream& err_;
};

}  // namespace

void writeTableText(const InstrumentTable& table, std::ostream& out) {
    for (const TableRow& row : table.rows()) {
        out << row.texts[LogicalName] << '\t' << row.texts[Instrument] << '\t'
            << row.texts[ResourceDescriptor] << '\t' << row.texts[Connected] << '\n';
    }
}

int runListMode(tools::LibraryApi& library, const registry::Registry& registry, std::ostream& out,
                std::ostream& err, const ListModeOptions& options) {
    StreamNotices notices(err);
    Scanner scanner(library, registry, notices);
    // When start fails, the init text is already on `err` and nothing reaches `out`, not even the
    // header; `finish` is then skipped, so it runs only after a successful `libInit`.
    if (!scanner.start()) {
        return 1;
    }
    // As the window: a failed update at start still shows the stored names.
    scanner.refreshTable();
    if (options.header) {
        out << kListHeader << '\n';
    }
    writeTableText(scanner.table(), out);
    out.flush();
    // The rows are flushed to `out` before this, so the explanation on `err` follows them.
    if (scanner.table().size() == 0) {
        err << emptyListExplanation(gatherSetupFacts(registry, options.simulation, options.usb));
    }
    scanner.finish();
    return notices.failed ? 1 : 0;
}

}  // namespace tarvek::scanner
