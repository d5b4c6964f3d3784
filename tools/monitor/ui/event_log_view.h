// The event log pane: the session's events with time, id, value and qualifier, an id filter,
// the count, and buttons to clear and to save.
#pragma once

#include <QWidget>

#include "tools/monitor/model/event_log.h"

class QLabel;
class QLineEdit;
class QTableWidget;

namespace tarvek::monitor {

class EventLogView : public QWidget {
    Q_OBJECT
  public:
    explicit EventLogView(EventLog& eventLog, QWidget* parent = nullptr);

    // Shows the log as it stands.
    void refresh();
    QTableWidget* table() const { return table_; }
    QLabel* count() const { return count_; }

  signals:
    void saveRequested();

  private:
    void filterEdited(const QString& text);

    EventLog& log_;
    QLineEdit* filter_;
    QLabel* count_;
    QTableWidget* table_;
};

}  // namespace tarvek::monitor
