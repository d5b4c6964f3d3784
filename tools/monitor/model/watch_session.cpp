// The rules of one monitor window: rows, writes, outcomes and the saved list.
#include "tools/monitor/model/watch_session.h"

#include <algorithm>

#include "tools/common/library_figures.h"
#include "tools/common/register_format.h"

namespace tarvek::monitor {

WatchSession::WatchSession(std::string resource, WatchStore store, TimePoint started)
    : typed_(std::move(resource)),
      store_(std::move(store)),
      started_(started),
      sessionTimeoutMs_(tools::kDefaultSessionTimeoutMs) {
    storeKey_ = canonicalResource(typed_).value_or(std::string());
    if (!storeKey_.empty()) {
        load();
    }
}

void WatchSession::load() {
    std::optional<SavedWatch> saved = store_.load(storeKey_, storeNotice_);
    // Lists of earlier versions were kept under the text as typed.
    if (!saved && storeNotice_.empty() && typed_ != storeKey_) {
        saved = store_.load(typed_, storeNotice_);
    }
    keepSavedFile_ = !storeNotice_.empty();
    rows_.clear();
    for (const WatchEntry& entry : saved ? saved->rows : defaultWatchList()) {
        rows_.push_back(WatchRow{nextRowId_++, entry, {}, {}});
    }
    scheduler_.setIntervalMs(saved ? saved->intervalMs : kDefaultIntervalMs);
    if (saved && model_.empty()) {
        model_ = saved->model;
    }
}

int WatchSession::indexOf(int rowId) const {
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        if (rows_[index].id == rowId) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

std::string WatchSession::seriesName(const WatchRow& row) {
    // The row's own id keeps two rows of one register apart, and the same list gives the same
    // names, and so the same colours, in every run.
    return registerIdText(row.entry.regId) +
           (row.entry.channel != 0 ? ":" + std::to_string(row.entry.channel) : std::string()) +
           " #" + std::to_string(row.id);
}

int WatchSession::giveUpSeconds() const {
    constexpr uint64_t kSecondMs = 1000;
    const uint64_t timeoutSeconds = (uint64_t{sessionTimeoutMs_} + kSecondMs - 1) / kSecondMs;
    return static_cast<int>(timeoutSeconds + tools::kWriteRetryBeyondTimeoutMs / kSecondMs);
}

double WatchSession::secondsSinceStart(TimePoint now) const {
    return std::chrono::duration<double>(now - started_).count();
}

std::optional<ReadRound> WatchSession::dueRound(TimePoint now) {
    if (!scheduler_.roundDue(now)) {
        return std::nullopt;
    }
    ReadRound round;
    for (const std::size_t index : polledRows(entriesOf(rows_))) {
        round.rows.push_back(RowJob{rows_[index].id, rows_[index].entry});
    }
    scheduler_.roundStarted(now);
    return round;
}

void WatchSession::setIntervalMs(int milliseconds) {
    scheduler_.setIntervalMs(milliseconds);
    save(SaveChange::ByUser);
}

void WatchSession::addRow(const WatchEntry& entry) {
    rows_.push_back(WatchRow{nextRowId_++, entry, {}, {}});
    save(SaveChange::ByUser);
}

bool WatchSession::removeRow(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) {
        return false;
    }
    const auto row = rows_.begin() + index;
    plotData_.removeSeries(seriesName(*row));
    writing_.erase(row->id);
    rows_.erase(row);
    save(SaveChange::ByUser);
    return true;
}

bool WatchSession::editRow(int index, const WatchEntry& entry) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) {
        return false;
    }
    WatchRow& row = rows_[static_cast<std::size_t>(index)];
    const bool sameRegister = row.entry.regId == entry.regId && row.entry.channel == entry.channel;
    if (!entry.plotted || !sameRegister) {
        plotData_.removeSeries(seriesName(row));
    }
    if (!sameRegister || row.entry.size != entry.size) {
        row.reading = Reading{};  // the old bytes belong to another register
        row.outcome.clear();
    }
    row.entry = entry;
    save(SaveChange::ByUser);
    return true;
}

std::vector<Job> WatchSession::enterValue(int index, std::string_view text, TimePoint now) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) {
        return {};
    }
    WatchRow& row = rows_[static_cast<std::size_t>(index)];
    const bool anyLength = tools::naturalSize(row.entry.format) == 0;
    const auto bytes =
        tools::parseRegisterValue(text, row.entry.format, anyLength ? 0 : row.entry.size);
    if (!bytes) {
        row.outcome = "not written: \"" + std::string(text) + "\" does not read as " +
                      std::string(tools::registerFormatName(row.entry.format));
        row.writeOutcome = true;  // the refusal stays after the next read, as a write's outcome
        return {};
    }
    row.outcome = "writing…";
    writing_[row.id] = now;
    // Read it back at once, so that the row shows what the instrument holds now.
    return {WriteRequest{RowJob{row.id, row.entry}, *bytes},
            ReadRound{{RowJob{row.id, row.entry}}, false, false}};
}

std::optional<WritesWaiting> WatchSession::writesWaiting(TimePoint now) {
    if (writing_.empty()) {
        return std::nullopt;
    }
    // A write that stalls holds the session for the time-out and the library's retries: the
    // row counts the seconds, and the window says why the other rows wait.
    WritesWaiting waiting;
    waiting.giveUpSeconds = giveUpSeconds();
    for (const auto& [rowId, since] : writing_) {
        const int index = indexOf(rowId);
        if (index < 0) {
            continue;
        }
        WatchRow& row = rows_[static_cast<std::size_t>(index)];
        const auto seconds =
            static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
        waiting.longestSeconds = std::max(waiting.longestSeconds, seconds);
        row.outcome = "writing… " + std::to_string(seconds) + " s (the library gives up after " +
                      std::to_string(waiting.giveUpSeconds) + " s)";
        waiting.registers +=
            (waiting.registers.empty() ? "" : ", ") + registerIdText(row.entry.regId);
        waiting.rowIndexes.push_back(index);
    }
    return waiting;
}

void WatchSession::applyOutcome(const RowOutcome& outcome, bool write, TimePoint now) {
    const int index = indexOf(outcome.rowId);
    if (index < 0) {
        return;  // the row was removed meanwhile
    }
    WatchRow& row = rows_[static_cast<std::size_t>(index)];
    row.reading.status = outcome.status;
    if (write) {
        writing_.erase(outcome.rowId);
        row.outcome = outcome.status < 0 ? outcome.statusText : "written " + clockText(outcome.at);
        row.writeOutcome = true;
    } else if (outcome.status < 0) {
        row.outcome = outcome.statusText;
        row.writeOutcome = false;
        plotData_.breakSeries(seriesName(row));  // nothing is known until the next good read
    } else {
        row.reading.value = outcome.value;
        row.reading.readAt = outcome.at;
        if (!row.writeOutcome) {
            row.outcome.clear();
        }
        if (row.entry.plotted) {
            if (const auto number = numericValue(row.entry, row.reading.value)) {
                plotData_.add(seriesName(row), secondsSinceStart(now), *number);
            }
        }
    }
}

bool WatchSession::apply(const JobResult& result, TimePoint now) {
    if (result.scheduledRound) {
        scheduler_.roundFinished();
    }
    for (const RowOutcome& outcome : result.rows) {
        applyOutcome(outcome, result.write, now);
    }
    if (result.timeoutMs != 0) {
        sessionTimeoutMs_ = result.timeoutMs;
    }
    bool replaced = false;
    if (!result.resource.empty() && storeKey_.empty()) {
        // A logical name resolved: its instrument's list replaces the rows shown so far.
        storeKey_ = result.resource;
        load();
        replaced = true;
    }
    if (!result.model.empty() && result.model != model_) {
        model_ = result.model;
        save(SaveChange::Automatic);
    }
    if (result.connection != Connection::Unknown) {
        if (result.connection != Connection::Connected) {
            for (const WatchRow& row : rows_) {
                plotData_.breakSeries(seriesName(row));  // no line across the time away
            }
        }
        connection_ = result.connection;
        connectionText_ = result.connectionText;
    }
    for (const LoggedEvent& event : result.events) {
        eventLog_.add(event);
    }
    return replaced;
}

void WatchSession::save(SaveChange change) {
    if (storeKey_.empty()) {
        return;  // the instrument is not known yet: there is no list to write
    }
    if (keepSavedFile_) {
        // The saved list could not be read: the file stays as the user left it until the
        // user changes this list.
        if (change == SaveChange::Automatic) {
            return;
        }
        keepSavedFile_ = false;
    }
    SavedWatch watch;
    watch.rows = entriesOf(rows_);
    watch.intervalMs = scheduler_.intervalMs();
    watch.model = model_;
    // A list written replaces one that could not be read: that notice goes.
    std::string problem;
    storeNotice_ = store_.save(storeKey_, watch, problem) ? std::string() : problem;
}

}  // namespace tarvek::monitor
