// The event log widget.
#include "tools/monitor/ui/event_log_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tarvek::monitor {

// Builds the filter, count, buttons and a four-column read-only table, then calls refresh so the
// count shows before any event arrives. The log is held by reference and must outlive the view.
EventLogView::EventLogView(EventLog& eventLog, QWidget* parent) : QWidget(parent), log_(eventLog) {
    filter_ = new QLineEdit(this);
    filter_->setObjectName("eventFilter");
    filter_->setPlaceholderText(tr("event id, e.g. 0x0201"));
    filter_->setClearButtonEnabled(true);
    connect(filter_, &QLineEdit::textChanged, this, &EventLogView::filterEdited);
    count_ = new QLabel(this);
    count_->setObjectName("eventCount");
    auto* clear = new QPushButton(tr("Clear"), this);
    clear->setObjectName("clearEvents");
    // Clearing the log does not redraw the view by itself, so refresh follows it.
    connect(clear, &QPushButton::clicked, this, [this] {
        log_.clear();
        refresh();
    });
    auto* save = new QPushButton(tr("Save…"), this);
    save->setObjectName("saveEvents");
    // The view only asks; whoever connects saveRequested writes the file.
    connect(save, &QPushButton::clicked, this, &EventLogView::saveRequested);

    table_ = new QTableWidget(0, 4, this);
    table_->setObjectName("eventTable");
    table_->setHorizontalHeaderLabels({tr("Time"), tr("Event id"), tr("Value"), tr("Qualifier")});
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(tr("Filter"), this));
    controls->addWidget(filter_, 1);
    controls->addWidget(count_);
    controls->addWidget(clear);
    controls->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(controls);
    layout->addWidget(table_, 1);
    refresh();
}

// parseEventFilter reports whether the text reads and sets filter; only text that reads changes
// the log's filter and redraws.
void EventLogView::filterEdited(const QString& text) {
    std::optional<uint16_t> filter;
    const bool reads = parseEventFilter(text.toStdString(), filter);
    // A filter that does not read is shown as such and leaves the last good one in force.
    filter_->setStyleSheet(reads ? QString() : QStringLiteral("color: #b02000;"));
    if (reads) {
        log_.setFilter(filter);
        refresh();
    }
}

// Every row is rebuilt from log_.shown() on each call; the table takes ownership of the new items
// and deletes those they replace.
void EventLogView::refresh() {
    const std::vector<LoggedEvent> events = log_.shown();
    table_->setRowCount(static_cast<int>(events.size()));
    for (std::size_t index = 0; index < events.size(); ++index) {
        const LoggedEvent& event = events[index];
        const int row = static_cast<int>(index);
        table_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(clockText(event.at))));
        table_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(hex16(event.id))));
        table_->setItem(row, 2, new QTableWidgetItem(QString::number(event.value)));
        table_->setItem(row, 3,
                        new QTableWidgetItem(QString::fromStdString(hex16(event.qualifier))));
    }
    if (!events.empty()) {
        // Keeps the last row in view as rows are added.
        table_->scrollToBottom();
    }
    // With a filter set the label gives shown against total, e.g. "3 of 40 events"; without one,
    // the total alone.
    count_->setText(log_.filter() ? tr("%1 of %2 events").arg(events.size()).arg(log_.total())
                                  : tr("%1 events").arg(log_.total()));
}

}  // namespace tarvek::monitor
