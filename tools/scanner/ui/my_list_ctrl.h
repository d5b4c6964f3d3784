// The instrument table as the user sees it: shows the rows of the scanner's model in the
// model's order and turns the context menu and double clicks into the model's commands.
#pragma once

#include <QTableWidget>
#include <memory>
#include <optional>

#include "tools/scanner/model/monitor_launcher.h"
#include "tools/scanner/model/scanner.h"

class QMenu;

namespace tarvek::scanner {

// Column headings and their least pixel widths; a column is wider when its texts need it.
inline constexpr int kColumnWidths[kColumnCount] = {80, 140, 170, 65};

class CMyListCtrl : public QTableWidget {
    Q_OBJECT
  public:
    CMyListCtrl(Scanner& scanner, ProcessStarter& starter, QWidget* parent = nullptr);

    // Shows the model's rows anew; nothing is selected afterwards.
    void showTable();

    std::optional<std::size_t> selectedRow() const;

    // The width that shows every column whole, with frame and a vertical scroll bar.
    int contentWidth() const;

    // The context menu for the selected row, or null when none is to be shown. Each action
    // carries its command id as data.
    std::unique_ptr<QMenu> makeContextMenu();

    // Runs a menu command on the selected row.
    void runCommand(int command);

    // The row under the mouse, underlined as one click would activate it; -1 for none.
    int hotRow() const { return hotRow_; }

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    void addName(std::size_t row);
    void fitColumns();
    void setHotRow(int row);
    void underlineRow(int row, bool underline);

    Scanner& scanner_;
    ProcessStarter& starter_;
    // Set when the rows were rebuilt while a mouse button was down (a menu command chosen on
    // a right press): that button's release must not select a row of the new table.
    bool rebuiltSincePress_ = false;
    int hotRow_ = -1;
};

}  // namespace tarvek::scanner
