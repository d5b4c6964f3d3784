// The watch table widget.
#include "tools/monitor/ui/watch_table.h"

#include <QComboBox>
#include <QHeaderView>
#include <algorithm>
#include <map>

#include "tools/monitor/model/event_log.h"

namespace tarvek::monitor {

namespace {

using tools::RegisterFormat;

constexpr RegisterFormat kFormats[] = {
    RegisterFormat::Hex,  RegisterFormat::U8,  RegisterFormat::U16, RegisterFormat::U32,
    RegisterFormat::I8,   RegisterFormat::I16, RegisterFormat::I32, RegisterFormat::F32,
    RegisterFormat::Text, RegisterFormat::Bits};
constexpr const char* kHeadings[WatchColumnCount] = {
    "Register", "Channel", "Size", "Format", "Value", "Last read", "Poll", "Plot", "Status"};

std::optional<long> parseNumber(const QString& text) {
    bool ok = false;
    const long value = text.trimmed().toLong(&ok, 0);
    return ok ? std::optional<long>(value) : std::nullopt;
}

// The room a cell's text leaves beside it: the item view's margins and a little air.
constexpr int kStatusMargins = 12;

// The columns whose texts the polls and writes bring.
constexpr int kPolledColumns[] = {ColumnValue, ColumnTime};

}  // namespace

WatchTable::WatchTable(QWidget* parent) : QTableWidget(0, WatchColumnCount, parent) {
    setObjectName("watchTable");
    for (int column = 0; column < WatchColumnCount; ++column) {
        setHorizontalHeaderItem(column, new QTableWidgetItem(tr(kHeadings[column])));
    }
    verticalHeader()->hide();
    // The status column takes the room left (its heading at least), and a long error text
    // wraps there into a taller row, whole (and in its tooltip), rather than running past the
    // window's edge behind a scroll bar.
    horizontalHeader()->setStretchLastSection(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // By pixels: by columns, the scroll bar's range counted the columns, so one arrow click
    // jumped a whole (wide) column and the thumb's place said nothing about the part on view.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setWordWrap(true);
    connect(this, &QTableWidget::itemChanged, this, &WatchTable::onItemChanged);
}

QTableWidgetItem* WatchTable::cell(int row, int column) {
    QTableWidgetItem* item = this->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        setItem(row, column, item);
    }
    return item;
}

void WatchTable::showRows(const std::vector<WatchRow>& rows, bool connected) {
    filling_ = true;
    entries_.clear();
    setRowCount(static_cast<int>(rows.size()));
    for (std::size_t index = 0; index < rows.size(); ++index) {
        entries_.push_back(rows[index].entry);
        const int r = static_cast<int>(index);
        auto* format = new QComboBox(this);
        for (const RegisterFormat f : kFormats) {
            format->addItem(QString::fromUtf8(tools::registerFormatName(f).data()),
                            static_cast<int>(f));
        }
        setCellWidget(r, ColumnFormat, format);
        connect(format, &QComboBox::activated, this, [this, format](int chosen) {
            for (int row = 0; row < rowCount(); ++row) {
                if (cellWidget(row, ColumnFormat) == format) {
                    WatchEntry entry = entries_[static_cast<std::size_t>(row)];
                    entry.format = static_cast<RegisterFormat>(format->itemData(chosen).toInt());
                    emit entryEdited(row, entry);
                }
            }
        });
        fillRow(r, rows[index], connected);
    }
    // Rows come and go: the columns that polls fill keep the width their texts took, or an
    // added empty row would shrink them back to their headings and cut every text.
    std::map<int, int> filled;
    for (const int column : kPolledColumns) {
        filled[column] = columnWidth(column);
    }
    resizeColumnsToContents();
    for (const auto& [column, width] : filled) {
        setColumnWidth(column, std::max(width, columnWidth(column)));
    }
    fitStatusColumn();
    filling_ = false;
}

void WatchTable::showRow(int index, const WatchRow& row, bool connected) {
    if (index < 0 || index >= rowCount()) {
        return;
    }
    filling_ = true;
    entries_[static_cast<std::size_t>(index)] = row.entry;
    fillRow(index, row, connected);
    widenToContents();
    fitStatusColumn();
    filling_ = false;
}

void WatchTable::fitStatusColumn() {
    int others = 0;
    for (int column = 0; column < ColumnStatus; ++column) {
        others += columnWidth(column);
    }
    // Never narrower than its longest word ("ZT_ERROR_TIMEOUT:"), which cannot wrap.
    int longestWord = 0;
    for (int row = 0; row < rowCount(); ++row) {
        if (const QTableWidgetItem* status = item(row, ColumnStatus)) {
            for (const QString& word : status->text().split(' ', Qt::SkipEmptyParts)) {
                longestWord = std::max(longestWord, fontMetrics().horizontalAdvance(word));
            }
        }
    }
    const int room = viewport()->width() - others;
    setColumnWidth(ColumnStatus, std::max({room, horizontalHeader()->sectionSizeHint(ColumnStatus),
                                           longestWord + kStatusMargins}));
}

void WatchTable::resizeEvent(QResizeEvent* event) {
    QTableWidget::resizeEvent(event);
    fitStatusColumn();
}

void WatchTable::widenToContents() {
    for (const int column : kPolledColumns) {
        const int wanted = sizeHintForColumn(column);
        if (columnWidth(column) < wanted) {
            setColumnWidth(column, wanted);
        }
    }
}

void WatchTable::fillRow(int index, const WatchRow& row, bool connected) {
    const WatchEntry& entry = row.entry;
    // While the user edits the value, a poll must not overwrite what is being typed.
    const bool editingValue = state() == QAbstractItemView::EditingState && currentRow() == index &&
                              currentColumn() == ColumnValue;
    cell(index, ColumnRegister)->setText(QString::fromStdString(registerIdText(entry.regId)));
    cell(index, ColumnChannel)->setText(QString::number(entry.channel));
    cell(index, ColumnSize)->setText(QString::number(entry.size));
    if (!editingValue) {
        cell(index, ColumnValue)->setText(QString::fromStdString(displayValue(entry, row.reading)));
    }
    cell(index, ColumnTime)
        ->setText(row.reading.readAt ? QString::fromStdString(clockText(*row.reading.readAt))
                                     : QString());
    for (const int column : {ColumnPoll, ColumnPlot}) {
        QTableWidgetItem* item = cell(index, column);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        const bool on = column == ColumnPoll ? entry.polled : entry.plotted;
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    cell(index, ColumnTime)->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    QTableWidgetItem* status = cell(index, ColumnStatus);
    status->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    status->setText(QString::fromStdString(row.outcome));
    status->setToolTip(QString::fromStdString(row.outcome));
    if (auto* format = qobject_cast<QComboBox*>(cellWidget(index, ColumnFormat))) {
        format->setCurrentIndex(format->findData(static_cast<int>(entry.format)));
    }
    // A disconnected instrument's rows are greyed: their values are the last ones seen.
    const QBrush text = connected ? palette().brush(QPalette::Text)
                                  : palette().brush(QPalette::Disabled, QPalette::Text);
    for (int column = 0; column < WatchColumnCount; ++column) {
        if (QTableWidgetItem* item = this->item(index, column)) {
            item->setForeground(text);
        }
    }
    if (!row.outcome.empty() && row.reading.status < 0) {
        status->setForeground(QBrush(QColor(0xb0, 0x20, 0x00)));
    }
}

void WatchTable::onItemChanged(QTableWidgetItem* item) {
    if (filling_ || item == nullptr) {
        return;
    }
    const int row = item->row();
    if (row < 0 || static_cast<std::size_t>(row) >= entries_.size()) {
        return;
    }
    WatchEntry entry = entries_[static_cast<std::size_t>(row)];
    switch (item->column()) {
        case ColumnValue:
            emit valueEntered(row, item->text());
            return;
        case ColumnRegister:
            if (const auto id = parseNumber(item->text()); id && *id >= 0 && *id <= 0xFFFF) {
                entry.regId = static_cast<int32_t>(*id);
            }
            break;
        case ColumnChannel:
            if (const auto channel = parseNumber(item->text());
                channel && *channel >= 0 && *channel <= 0xFFFF) {
                entry.channel = static_cast<int32_t>(*channel);
            }
            break;
        case ColumnSize:
            if (const auto size = parseNumber(item->text());
                size && *size >= 1 && *size <= static_cast<long long>(kLargestRowSize)) {
                entry.size = static_cast<std::size_t>(*size);
            }
            break;
        case ColumnPoll:
            entry.polled = item->checkState() == Qt::Checked;
            break;
        case ColumnPlot:
            entry.plotted = item->checkState() == Qt::Checked;
            break;
        default:
            return;
    }
    // Emitted also when the text did not read: the window shows the entry as it stands again.
    emit entryEdited(row, entry);
}

}  // namespace tarvek::monitor
