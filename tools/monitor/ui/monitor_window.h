// Gultan's window: the watch table, the live plot and the event log of one session, with the
// poll interval and pause in the tool bar and the connection state in the status bar. What the
// rows hold and what an edit or a result does to them is the WatchSession's; the window shows
// it and wires the widgets to it. The session's transactions run on its worker thread; their
// results come back through the event loop, so that a slow or vanished instrument never blocks
// the window.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <vector>

#include "tools/common/library_api.h"
#include "tools/monitor/model/session_worker.h"
#include "tools/monitor/model/watch_session.h"
#include "tools/monitor/model/watch_store.h"
#include "tools/monitor/ui/watch_table.h"

class QAction;
class QLabel;
class QSpinBox;

namespace tarvek::monitor {

class EventLogView;
class PlotView;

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
    const std::vector<WatchRow>& rows() const { return session_.rows(); }
    Connection connection() const { return session_.connection(); }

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
    void onEntryEdited(int index, const WatchEntry& entry);
    void onValueEntered(int index, const QString& text);
    void showRows();
    void showConnection();
    void showWritesWaiting();
    void showWatchListNotice();
    void exportPlot();
    void saveEvents();

    tools::LibraryApi& api_;
    QString resource_;
    QString name_;
    WatchSession session_;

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
