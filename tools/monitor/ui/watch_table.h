// The watch table: one row per watched register with its id, channel, size, display format,
// value, time of the last read, poll and plot switches and the outcome of its last transaction.
// Edits are turned into signals; the window decides what they do.
#pragma once

#include <QTableWidget>
#include <vector>

#include "tools/monitor/model/watch_session.h"

namespace tarvek::monitor {

enum WatchColumn : int {
    ColumnRegister = 0,
    ColumnChannel,
    ColumnSize,
    ColumnFormat,
    ColumnValue,
    ColumnTime,
    ColumnPoll,
    ColumnPlot,
    ColumnStatus,
    WatchColumnCount
};

class WatchTable : public QTableWidget {
    Q_OBJECT
  public:
    explicit WatchTable(QWidget* parent = nullptr);

    // Rebuilds every row (after rows were added or removed).
    void showRows(const std::vector<WatchRow>& rows, bool connected);
    // Updates the texts of one row in place; the user's edit of another cell is not disturbed.
    void showRow(int index, const WatchRow& row, bool connected);

  signals:
    // The user changed the register, channel, size, format or a switch of the row.
    void entryEdited(int index, const tarvek::monitor::WatchEntry& entry);
    // The user typed a new value into the row.
    void valueEntered(int index, const QString& text);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void onItemChanged(QTableWidgetItem* item);
    void fillRow(int index, const WatchRow& row, bool connected);
    // Widens the value and time columns to what they now show (never narrows them, so that
    // polled values do not make the table jitter).
    void widenToContents();
    // The status column fills the room the others leave, and is at least as wide as its texts.
    void fitStatusColumn();
    QTableWidgetItem* cell(int row, int column);

    std::vector<WatchEntry> entries_;  // as shown, to build the edited entry
    bool filling_ = false;
};

}  // namespace tarvek::monitor
