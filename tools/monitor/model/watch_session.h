// What one monitor window knows and decides about its instrument, without any widget: the
// watched rows and their ids, the writes sent and not yet answered with the time after which
// the library gives up, the outcome of every transaction in its row, the plot and the event
// log they feed, the connection state, and the saved watch list: under which key it is kept,
// and which changes may replace a saved list that could not be read. The window shows this
// state, turns the user's edits into calls here and posts the jobs it returns to the worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/monitor/model/event_log.h"
#include "tools/monitor/model/plot_data.h"
#include "tools/monitor/model/poll_scheduler.h"
#include "tools/monitor/model/session_worker.h"
#include "tools/monitor/model/watch_store.h"

namespace tarvek::monitor {

struct WatchRow {
    int id = 0;  // stable while the row exists, so that results find it after edits
    WatchEntry entry;
    Reading reading;
    std::string outcome;        // the last write's outcome or the last read's failure
    bool writeOutcome = false;  // a write's outcome stays until the next write or failed read
};

// Who changed the list: automatic saves (a model text learned, the window closed) leave a
// saved list that could not be read alone; a change by the user replaces it.
enum class SaveChange { Automatic, ByUser };

// The writes that wait for their instrument, for the status bar.
struct WritesWaiting {
    std::string registers;        // "0x0010, 0x0300"
    int longestSeconds = 0;       // of the oldest
    int giveUpSeconds = 0;        // when the library gives up on a write
    std::vector<int> rowIndexes;  // the rows whose outcome counts the seconds
};

class WatchSession {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // `resource` as typed: a resource string names its saved list at once; a logical name has
    // no rows until a result tells the session's canonical resource string, whose list it then
    // loads. `started` is time 0 of the plot.
    WatchSession(std::string resource, WatchStore store, TimePoint started);

    const std::vector<WatchRow>& rows() const { return rows_; }
    // The index of the row with id `rowId`; -1 when it was removed.
    int indexOf(int rowId) const;
    // The plot series of a row: register, channel and the row's id ("0x0300:1 #3").
    static std::string seriesName(const WatchRow& row);

    // The key of the saved list: the canonical resource string, empty until known.
    const std::string& storeKey() const { return storeKey_; }
    // Why the saved list could not be read or written; empty when there is nothing to say.
    const std::string& storeNotice() const { return storeNotice_; }
    const std::string& model() const { return model_; }
    Connection connection() const { return connection_; }
    // Why the instrument is disconnected or missing, as the library said.
    const std::string& connectionText() const { return connectionText_; }
    // Rows are shown live unless the instrument is gone.
    bool reachable() const { return connection_ != Connection::Disconnected; }

    PlotData& plotData() { return plotData_; }
    EventLog& eventLog() { return eventLog_; }
    const PollScheduler& scheduler() const { return scheduler_; }

    // The seconds after which the library gives up on a write the instrument does not answer:
    // the session's time-out (the default until a result tells it), rounded up, plus the
    // library's retries.
    int giveUpSeconds() const;

    // The next poll round when it is due (marked started); nothing otherwise.
    std::optional<ReadRound> dueRound(TimePoint now);
    void setIntervalMs(int milliseconds);  // saved as the user's change
    void setPaused(bool paused) { scheduler_.setPaused(paused); }

    // The user's changes of the list; each is saved. False for an index out of range.
    void addRow(const WatchEntry& entry);
    bool removeRow(int index);
    bool editRow(int index, const WatchEntry& entry);

    // The user typed `text` into the value of row `index`: the jobs that write it and read it
    // back, or nothing when the row's format cannot take the text (the refusal is then the
    // row's outcome, and stays after the next reads).
    std::vector<Job> enterValue(int index, std::string_view text, TimePoint now);

    // Counts the seconds of every write not yet answered into its row; nothing when none waits.
    std::optional<WritesWaiting> writesWaiting(TimePoint now);

    // Takes a job's result: row outcomes, values and plot points, the session's time-out, model
    // text and canonical resource string (whose saved list then replaces the rows), the
    // connection state and the events. True when the rows were replaced as a whole.
    bool apply(const JobResult& result, TimePoint now);
    // The time of the plot: seconds since `started`.
    double secondsSinceStart(TimePoint now) const;

    // Writes the list under the store key; skipped before the key is known and, for an
    // automatic change, while a saved list that could not be read is kept.
    void save(SaveChange change);

  private:
    void load();
    void applyOutcome(const RowOutcome& outcome, bool write, TimePoint now);

    std::string typed_;
    WatchStore store_;
    std::string storeKey_;
    std::string storeNotice_;
    bool keepSavedFile_ = false;
    std::string model_;
    std::vector<WatchRow> rows_;
    int nextRowId_ = 1;
    PollScheduler scheduler_;
    PlotData plotData_;
    EventLog eventLog_;
    Connection connection_ = Connection::Unknown;
    std::string connectionText_;
    TimePoint started_;
    std::map<int, TimePoint> writing_;  // writes sent and not yet answered, by row id
    uint32_t sessionTimeoutMs_;
};

}  // namespace tarvek::monitor
