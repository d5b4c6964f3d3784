// The instrument table widget.
#include "tools/scanner/ui/my_list_ctrl.h"

#include <QScrollBar>
#include <algorithm>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>

#include "tools/scanner/model/row_details.h"
#include "tools/scanner/ui/qt_editing_dialogs.h"

namespace tarvek::scanner {

namespace {

constexpr const char* kHeadings[kColumnCount] = {"Logical Name", "Instrument",
                                                 "Resource Descriptor", "Connected"};
// A menu opened from the keyboard has no mouse point: it opens this far right of and below the
// top-left corner of the table inside its frame, where the column header begins.
constexpr int kKeyboardMenuOffset = 5;

QAction* addCommand(QMenu& menu, const QString& text, int command, bool enabled) {
    QAction* action = menu.addAction(text);
    action->setData(command);
    action->setEnabled(enabled);
    return action;
}

}  // namespace

CMyListCtrl::CMyListCtrl(Scanner& scanner, ProcessStarter& starter, QWidget* parent)
    : QTableWidget(0, static_cast<int>(kColumnCount), parent),
      scanner_(scanner),
      starter_(starter) {
    setObjectName("instrumentTable");
    for (std::size_t column = 0; column < kColumnCount; ++column) {
        auto* heading = new QTableWidgetItem(tr(kHeadings[column]));
        heading->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setHorizontalHeaderItem(static_cast<int>(column), heading);
        setColumnWidth(static_cast<int>(column), kColumnWidths[column]);
    }
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);  // the order is the model's, not a sort
    setSortingEnabled(false);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setStretchLastSection(true);  // the table grows with the window
    // By pixels: by columns, the scroll bar's range counted the columns, so one arrow click
    // jumped a whole column and the thumb's place said nothing about the part on view.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows activate with one click, so the row under the mouse is marked as a link would be.
    viewport()->setMouseTracking(true);
}

int CMyListCtrl::contentWidth() const {
    int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < columnCount(); ++column) {
        width += columnWidth(column);
    }
    return width;
}

void CMyListCtrl::fitColumns() {
    // Each column at least its designed width, wider when a text or the heading needs it, so
    // that no resource descriptor is cut at the desktop's font.
    for (std::size_t column = 0; column < kColumnCount; ++column) {
        const int c = static_cast<int>(column);
        const int needed = std::max(sizeHintForColumn(c), horizontalHeader()->sectionSizeHint(c));
        setColumnWidth(c, std::max(kColumnWidths[column], needed));
    }
}

void CMyListCtrl::showTable() {
    rebuiltSincePress_ = true;
    clearSelection();
    setCurrentItem(nullptr);
    const InstrumentTable& table = scanner_.table();
    setRowCount(static_cast<int>(table.size()));
    for (std::size_t r = 0; r < table.size(); ++r) {
        const TableRow& row = table.row(r);
        const QString details = QString::fromStdString(rowDetails(row));
        for (std::size_t column = 0; column < kColumnCount; ++column) {
            auto* item = new QTableWidgetItem(QString::fromStdString(row.texts[column]));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setToolTip(details);
            setItem(static_cast<int>(r), static_cast<int>(column), item);
        }
    }
    fitColumns();
    clearSelection();
    setCurrentItem(nullptr);
    // The mouse has not moved: the row under it is marked again, or none when the table shrank.
    const int hot = hotRow_;
    hotRow_ = -1;
    setHotRow(hot < rowCount() ? hot : -1);
}

void CMyListCtrl::setHotRow(int row) {
    if (row == hotRow_) {
        return;
    }
    underlineRow(hotRow_, false);
    hotRow_ = row;
    underlineRow(hotRow_, true);
    if (row >= 0) {
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->unsetCursor();
    }
}

void CMyListCtrl::underlineRow(int row, bool underline) {
    if (row < 0 || row >= rowCount()) {
        return;
    }
    for (int column = 0; column < columnCount(); ++column) {
        if (QTableWidgetItem* cell = item(row, column)) {
            QFont font = cell->font();
            font.setUnderline(underline);
            cell->setFont(font);
        }
    }
}

std::optional<std::size_t> CMyListCtrl::selectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(rows.first().row());
}

std::unique_ptr<QMenu> CMyListCtrl::makeContextMenu() {
    const ContextMenuState state = scanner_.menuFor(selectedRow());
    if (!state.shown) {
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>(tr("Device"), this);
    addCommand(*menu, tr("Add Logical Name"), kCommandAddName, true);
    addCommand(*menu, tr("Rename Logical Name"), kCommandRenameName, state.renameEnabled);
    addCommand(*menu, tr("Delete Logical Name"), kCommandDeleteName, state.deleteEnabled);
    menu->addSeparator();
    addCommand(*menu, tr("Registers Monitoring"), kCommandRegistersMonitoring, true);
    menu->addSeparator();
    addCommand(*menu, tr("Copy Module Resource String"), kCommandCopyResource, true);
    return menu;
}

void CMyListCtrl::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    std::unique_ptr<QMenu> menu = makeContextMenu();
    if (!menu) {
        return;
    }
    const QPoint point = event->reason() == QContextMenuEvent::Keyboard
                             ? mapToGlobal(contentsRect().topLeft() +
                                           QPoint(kKeyboardMenuOffset, kKeyboardMenuOffset))
                             : event->globalPos();
    if (QAction* chosen = menu->exec(point)) {
        runCommand(chosen->data().toInt());
    }
}

void CMyListCtrl::keyPressEvent(QKeyEvent* event) {
    // Shift+F10 is the keyboard's other way to the context menu, but the platform turns only
    // the Menu key into a context-menu event: it opens the same menu at the same place.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        const QPoint middle = rect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, middle, mapToGlobal(middle));
        contextMenuEvent(&request);
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void CMyListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QModelIndex hit = indexAt(event->position().toPoint());
    if (hit.isValid()) {
        addName(static_cast<std::size_t>(hit.row()));
    }
}

void CMyListCtrl::mousePressEvent(QMouseEvent* event) {
    rebuiltSincePress_ = false;
    QTableWidget::mousePressEvent(event);
}

void CMyListCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (rebuiltSincePress_) {
        event->accept();
        return;
    }
    QTableWidget::mouseReleaseEvent(event);
}

void CMyListCtrl::mouseMoveEvent(QMouseEvent* event) {
    setHotRow(indexAt(event->position().toPoint()).row());
    QTableWidget::mouseMoveEvent(event);
}

bool CMyListCtrl::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) {
        setHotRow(-1);
    }
    return QTableWidget::viewportEvent(event);
}

void CMyListCtrl::addName(std::size_t row) {
    QtEditingDialogs dialogs(this);
    if (scanner_.addName(row, dialogs)) {
        showTable();
    }
}

void CMyListCtrl::runCommand(int command) {
    const std::optional<std::size_t> row = selectedRow();
    if (!row) {
        return;
    }
    QtEditingDialogs dialogs(this);
    bool rebuilt = false;
    switch (command) {
        case kCommandAddName:
            rebuilt = scanner_.addName(*row, dialogs);
            break;
        case kCommandRenameName:
            rebuilt = scanner_.renameName(*row, dialogs);
            break;
        case kCommandDeleteName:
            rebuilt = scanner_.deleteName(*row);
            break;
        case kCommandRegistersMonitoring:
            if (const auto failure = scanner_.launchMonitor(*row, starter_)) {
                QMessageBox box(QMessageBox::Warning, tr("Registers Monitoring"),
                                QString::fromStdString(*failure), QMessageBox::Ok, this);
                box.exec();
            }
            break;
        case kCommandCopyResource:
            QGuiApplication::clipboard()->setText(
                QString::fromStdString(scanner_.table().row(*row).moduleResource));
            break;
        default:
            break;
    }
    if (rebuilt) {
        showTable();
    }
}

}  // namespace tarvek::scanner
