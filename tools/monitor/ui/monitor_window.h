// Gultan's window: the watch table, the live plot and the event log of one session, with the
// poll interval and pause in the tool bar and the connection state in the status bar. The
// session's transactions run on its worker thread; their results come back through the event
// loop, so that a slow or vanished instrument never blocks the window.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "tools/common/library_api.h"
#include "tools/monitor/model/event_log.h"
#include "tools/monitor/model/plot_data.h"
#include "tools/monitor/model/poll_scheduler.h"
#include "tools/monitor/model/session_worker.h"
#include "tools/monitor/model/watch_store.h"
#include "tools/monitor/ui/watch_table.h"

class QAction;
class QLabel;
class QSpinBox;

namespace tarvek::monitor {

class EventLogView;
class PlotView;

// The library's default session time-out, until the session tells its own.
inline constexpr uint32_t kDefaultSessionTimeoutMs = 10000;

class MonitorWindow : public QMainWindow {
    Q_OBJECT
  public:
    // `name` is the logical name the scanner passed with -a, shown in the title; may be empty.
    MonitorWindow(tools::LibraryApi& api, const QString& resource, const QString& name,
                  WatchStore store = WatchStore(), QWidget* parent = nullptr);
    ~MonitorWindow() override;

    WatchTable* watchTable() const { return table_; }
    EventLogView* eventLog() const { return events_; }
    PlotView* plot() const { return plot_; }
    QLabel* connectionLabel() const { return connection_; }
    // Why the saved watch list could not be read or written; hidden while there is nothing.
    QLabel* watchListNotice() const { return watchListNotice_; }
    QSpinBox* intervalBox() const { return interval_; }
    QAction* pauseAction() const { return pause_; }
    const std::vector<WatchRow>& rows() const { return rows_; }
    Connection connection() const { return state_; }

    // Why the logical name may be unknown (a store that cannot be read), told with the
    // library's answer when the session cannot open it.
    void setNameProblem(const QString& problem);

    void addRow(const WatchEntry& entry);
    void removeRow(int index);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildToolBar();
    void tick();
    void onResult(JobResult result);
    void applyOutcome(const RowOutcome& outcome, bool write);
    void onEntryEdited(int index, const WatchEntry& entry);
    void onValueEntered(int index, const QString& text);
    void showConnection();
    void showWritesInProgress();
    // Automatic saves (a model text learned, the window closed) leave an unreadable saved list
    // alone; a change by the user replaces it.
    enum class Change { Automatic, ByUser };
    void saveWatch(Change change);
    void loadWatch();
    void showWatchListNotice(const std::string& text);
    void exportPlot();
    void saveEvents();
    int indexOf(int rowId) const;
    double secondsSinceStart() const;
    std::string seriesName(const WatchRow& row) const;

    tools::LibraryApi& api_;
    QString resource_;
    QString name_;
    WatchStore store_;
    std::string storeKey_;  // the canonical resource string; empty until known
    std::string storeProblem_;
    bool keepSavedFile_ = false;
    std::string model_;
    std::vector<WatchRow> rows_;
    int nextRowId_ = 1;
    PollScheduler scheduler_;
    PlotData plotData_;
    EventLog eventLog_;
    Connection state_ = Connection::Unknown;
    std::string connectionText_;
    std::chrono::steady_clock::time_point started_;
    // Writes sent and not yet answered, by row id, with the time each was sent.
    std::map<int, std::chrono::steady_clock::time_point> writing_;
    uint32_t sessionTimeoutMs_ = kDefaultSessionTimeoutMs;

    WatchTable* table_;
    PlotView* plot_;
    EventLogView* events_;
    QLabel* connection_;
    QLabel* watchListNotice_;
    QString nameProblem_;
    QSpinBox* interval_ = nullptr;
    QAction* pause_ = nullptr;
    QTimer ticker_;
    std::unique_ptr<SessionWorker> worker_;  // last: its results reach the members above
};

}  // namespace tarvek::monitor
