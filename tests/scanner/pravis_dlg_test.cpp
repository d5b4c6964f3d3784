// Catches faults in the scanner's widgets over a fake library: wrong title, columns or
// selection style; Escape that closes instead of re-reading; Enter or the close box that do not
// end; a context menu with the wrong items or enabled states, or one shown where none belongs;
// double click, add, rename and delete that do not reach the store or leave a selection; the
// name-conflict message with the wrong text, caption or icon; device changes that are not
// debounced into one update; a monitor started with other arguments or folder, or one that
// cannot start without a word to the user; texts cut by their columns, a window that does not
// resize; tooltips and the copy command without the module resource string; and a broken setup
// missing from the status line.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <algorithm>

#include "tests/common/fake_library.h"
#include "tests/scanner/modal_answers.h"
#include "tests/scanner/temp_hives.h"
#include "tools/scanner/ui/about_dlg.h"
#include "tools/scanner/ui/detached_process_starter.h"
#include "tools/scanner/ui/device_setting_dlg.h"
#include "tools/scanner/ui/my_list_ctrl.h"
#include "tools/scanner/ui/pravis_dlg.h"

using namespace tarvek::scanner;
using namespace tarvek::scanner::testing;
using tarvek::registry::Root;
using tarvek::tools::testing::FakeLibrary;

namespace {

// Drives CPravisDlg with Qt Test over a FakeLibrary, TempHives and a Scanner built on both. Tests
// press keys, click and open menus as a user would, then check the table, the store in the hives,
// the clipboard and the library's counters. Before each test function, init seeds one personal
// name (Scope), one machine-wide name (Site) and three fake modules; cleanup tears them all down
// afterwards. Each test calls makeWindow, which starts the scanner before building and showing the
// dialog. Modal dialogs and menus block, so tests register an answer with answerModal or
// answerMenu before the action that opens them. kScope is Scope's module resource string, which
// the first fake module matches.
const std::string kScope = "USB::0x5C1B::0x0021::004711";

// Scanner needs a Notices sink; this one drops every library failure report.
struct NoNotices : Notices {
    void libraryFailure(std::string_view) override {}
};

// One recorded menu action: its text ("-" for a separator), its enabled state, and the command
// number kept in the action's data.
struct MenuItem {
    QString text;
    bool enabled;
    int command;
};

}  // namespace

class PravisDlgTest : public QObject {
    Q_OBJECT

  private:
    // Members are destroyed in reverse order, so dlg_ goes before scanner_, which goes before the
    // library_ and hives_ it refers to. cleanup resets them in that same order explicitly.
    std::unique_ptr<TempHives> hives_;
    std::unique_ptr<FakeLibrary> library_;
    NoNotices notices_;
    // Each dialog receives it by reference, so it must outlive the dialog.
    DetachedProcessStarter starter_;
    std::unique_ptr<Scanner> scanner_;
    std::unique_ptr<CPravisDlg> dlg_;

    // The scanner must have started before the dialog reads from it. An empty aboutText builds the
    // window without its About button.
    void makeWindow(const QString& aboutText = QString::fromLatin1(kAboutEntryText)) {
        QVERIFY(scanner_->start());
        dlg_ = std::make_unique<CPravisDlg>(*scanner_, starter_, nullptr, aboutText);
        dlg_->show();
        // Waits until the window is on screen, so later clicks through its handle land on laid-out
        // widgets.
        QVERIFY(QTest::qWaitForWindowExposed(dlg_.get()));
    }

    CMyListCtrl* table() { return dlg_->table(); }

    // Looks only at column 0, the logical name, and returns the first match or -1. An empty label
    // therefore finds the first unnamed row (the Meter MM-2 module), never the Unknown row after
    // it.
    int rowOf(const QString& label) {
        for (int r = 0; r < table()->rowCount(); ++r) {
            if (table()->item(r, 0)->text() == label) {
                return r;
            }
        }
        return -1;
    }

    // Each row as its cells joined by '|', for example "Scope|Scope
    // DS-21|USB::0x5C1B::0x0021::000100|YES".
    QStringList rows() {
        QStringList out;
        for (int r = 0; r < table()->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < table()->columnCount(); ++c) {
                cells << table()->item(r, c)->text();
            }
            out << cells.join('|');
        }
        return out;
    }

    // Fails on -1, then confirms the table reports exactly that row as selected.
    void select(int row) {
        QVERIFY(row >= 0);
        table()->selectRow(row);
        QCOMPARE(table()->selectedRow(), std::optional<std::size_t>(row));
    }

    // A right click through the window's handle, on the middle of `row` (or below the rows).
    void rightClick(int row) {
        QWidget* viewport = table()->viewport();
        // A row of -1 picks x 20, 5 px above the viewport's bottom edge.
        const QPoint inViewport =
            row >= 0 ? table()->visualRect(table()->model()->index(row, 1)).center()
                     : QPoint(20, viewport->height() - 5);
        // The click is sent to the window in window coordinates, so the point is mapped from the
        // viewport up to the dialog.
        const QPoint inWindow = viewport->mapTo(dlg_.get(), inViewport);
        QTest::mouseClick(dlg_->windowHandle(), Qt::RightButton, {}, inWindow);
    }

    // Opens the context menu; `choose` (a command, 0: none) is triggered if the menu shows.
    QList<MenuItem> openMenu(int row, int choose = 0) {
        // Shared so the list stays alive for the callback whether it runs before or after openMenu
        // returns.
        auto items = std::make_shared<QList<MenuItem>>();
        answerMenu(
            [items, choose](QMenu* menu) {
                QAction* chosen = nullptr;
                for (QAction* action : menu->actions()) {
                    items->append({action->isSeparator() ? "-" : action->text(),
                                   action->isEnabled(), action->data().toInt()});
                    if (choose != 0 && action->data().toInt() == choose) {
                        chosen = action;
                    }
                }
                if (chosen != nullptr) {
                    // Chosen as the user does, so that exec() returns the action.
                    menu->setActiveAction(chosen);
                    QTest::keyClick(menu, Qt::Key_Return);
                } else {
                    // With nothing to choose, closing the menu lets exec() return without an
                    // action.
                    menu->close();
                }
            },
            15);
        rightClick(row);
        // If no menu appears, the callback never runs and items stays empty; this is how tests
        // check that a menu is absent.
        QTest::qWait(400);  // lets a menu that should not be there show up and be recorded
        return *items;
    }

    // shown, when given, receives the name, type, resource string and title the dialog opened
    // with, before name is typed in. ok set to false rejects the dialog.
    void answerSettings(const QString& name, QStringList* shown = nullptr, bool ok = true) {
        // Captures by value, since the callback runs after answerSettings has returned and
        // references to name would no longer be valid.
        answerModal<CDeviceSettingDlg>([=](CDeviceSettingDlg* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>("logicalName");
            if (shown != nullptr) {
                *shown << edit->text() << dialog->findChild<QLineEdit*>("type")->text()
                       << dialog->findChild<QLineEdit*>("resourceString")->text()
                       << dialog->windowTitle();
            }
            edit->setText(name);
            ok ? dialog->accept() : dialog->reject();
        });
    }

  private slots:
    // Runs before every test function. Site is only in the machine hive and matches no fake
    // module, so it shows as not connected. The first module matches Scope's kScope; the other two
    // have no stored name.
    void init() {
        hives_ = std::make_unique<TempHives>();
        library_ = std::make_unique<FakeLibrary>();
        hives_->putName(Root::CurrentUser, "Scope", "old", kScope, "USB::0x5C1B::0x0021::000100");
        hives_->putName(Root::LocalMachine, "Site", "Meter MM-1", "USB::0x5C1B::0x0030::000009",
                        "USB::0x5C1B::0x0030::000000");
        library_->modules = {{0x5C1B, 0x21, 4711, 100, "Scope DS-21", true},
                             {0x5C1B, 0x22, 4712, 0, "Meter MM-2", true},
                             {0x5C1B, 0x23, 4713, 0, "", false}};
        // Scanner takes the library, registry and notices by reference; all three outlive it by
        // member order.
        scanner_ = std::make_unique<Scanner>(*library_, hives_->registry(), notices_);
    }

    // Runs after every test function, so each one starts from fresh hives and a fresh library.
    void cleanup() {
        dlg_.reset();
        scanner_.reset();
        library_.reset();
        hives_.reset();
    }

    void windowShowsTheTable() {
        makeWindow();
        QCOMPARE(dlg_->windowTitle(), QString("Pravis"));
        // The icon lives in the widgets' static library: a build that drops its resources
        // gives an icon without any image.
        QVERIFY(dlg_->windowIcon().availableSizes().contains(QSize(64, 64)));
        const QStringList headings{"Logical Name", "Instrument", "Resource Descriptor",
                                   "Connected"};
        // Widths are lower bounds only; the layout may widen a column.
        const int widths[] = {80, 140, 170, 65};
        QCOMPARE(table()->columnCount(), 4);
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(table()->horizontalHeaderItem(c)->text(), headings[c]);
            QVERIFY(table()->columnWidth(c) >= widths[c]);
        }
        QCOMPARE(table()->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table()->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(table()->showGrid());
        // Named rows come first, and the Resource Descriptor column shows the box resource string,
        // not the module one. A module without model text shows as Unknown, and Site, matched by
        // no module, shows NO.
        QCOMPARE(rows(), (QStringList{"Scope|Scope DS-21|USB::0x5C1B::0x0021::000100|YES",
                                      "Site|Meter MM-1|USB::0x5C1B::0x0030::000000|NO",
                                      "|Meter MM-2|USB::0x5C1B::0x0022::000000|YES",
                                      "|Unknown|USB::0x5C1B::0x0023::000000|YES"}));
        // No row is selected when the window opens.
        QVERIFY(!table()->selectedRow());
    }

    // The resource descriptor was cut ("USB::0x5C1B::0x0021::0…") at the fixed column widths.
    void everyTextFitsItsColumnAndTheWindowResizes() {
        // A name far wider than the 80 px lower bound of its column.
        hives_->putName(Root::CurrentUser, "A rather long logical name for the bench scope", "M",
                        "USB::0x5C1B::0x0099::000001", "USB::0x5C1B::0x0099::123456");
        makeWindow();
        const QFontMetrics metrics = table()->fontMetrics();
        for (int r = 0; r < table()->rowCount(); ++r) {
            for (int c = 0; c < table()->columnCount(); ++c) {
                const QString text = table()->item(r, c)->text();
                // The column must be strictly wider than its text, so that nothing is cut or
                // elided.
                QVERIFY2(table()->columnWidth(c) > metrics.horizontalAdvance(text),
                         qPrintable(text));
            }
        }
        // The header fits within the viewport plus the scroll bar, so all columns show at once
        // without horizontal scrolling.
        QVERIFY(table()->viewport()->width() + table()->verticalScrollBar()->width() >=
                table()->horizontalHeader()->length());
        // Equal minimum and maximum sizes would fix the window's size.
        QVERIFY(dlg_->minimumSize() != dlg_->maximumSize());
        const QSize before = table()->size();
        dlg_->resize(dlg_->width() + 200, dlg_->height() + 150);
        // The table must take up all of the extra width and height; QTRY waits for the layout to
        // apply the resize.
        QTRY_COMPARE(table()->size(), before + QSize(200, 150));
    }

    // The unnamed row is found with rowOf(""), so it is the Meter MM-2 module; its tooltip's
    // module string ends in 004712 while the table shows 000000.
    void rowTooltipTellsResourcesAndNameScope_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected");
        QTest::newRow("personal") << "Scope"
                                  << "Module resource string: " + QString::fromStdString(kScope) +
                                         "\nBox resource string: USB::0x5C1B::0x0021::000100"
                                         "\nName \"Scope\": personal";
        QTest::newRow("machine-wide") << "Site"
                                      << "Module resource string: USB::0x5C1B::0x0030::000009"
                                         "\nBox resource string: USB::0x5C1B::0x0030::000000"
                                         "\nName \"Site\": machine-wide";
        QTest::newRow("unnamed") << ""
                                 << "Module resource string: USB::0x5C1B::0x0022::004712"
                                    "\nBox resource string: USB::0x5C1B::0x0022::000000"
                                    "\nNo logical name";
    }

    void rowTooltipTellsResourcesAndNameScope() {
        QFETCH(QString, label);
        QFETCH(QString, expected);
        makeWindow();
        const int row = rowOf(label);
        QVERIFY(row >= 0);
        for (int c = 0; c < table()->columnCount(); ++c) {
            // startsWith allows further text after the expected lines, and every cell of the row
            // must carry the tooltip.
            QVERIFY2(table()->item(row, c)->toolTip().startsWith(expected),
                     qPrintable(table()->item(row, c)->toolTip()));
        }
    }

    void copyPutsTheModuleResourceStringOnTheClipboard() {
        makeWindow();
        // Cleared first, so a leftover clipboard text cannot satisfy the check.
        QGuiApplication::clipboard()->clear();
        select(rowOf("Scope"));
        openMenu(rowOf("Scope"), kCommandCopyResource);
        // The clipboard gets the module string ending in 004711, not the box string the table
        // shows.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(kScope));
    }

    // A monitor that cannot start used to do nothing visible at all.
    void monitorThatCannotStartIsReported_data() {
        // With folderSet, FenwaryDir names an empty folder; otherwise PATH alone points at an
        // empty folder. Either way, Gultan cannot be found.
        QTest::addColumn<bool>("folderSet");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("FenwaryDir without the program") << true << "FenwaryDir";
        QTest::newRow("not on PATH") << false << "PATH";
    }

    void monitorThatCannotStartIsReported() {
        QFETCH(bool, folderSet);
        QFETCH(QString, mentions);
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        const QByteArray path = qgetenv("PATH");
        if (folderSet) {
            // The trailing slash lets the program path be the folder followed directly by Gultan.
            hives_->putText(Root::CurrentUser, "SOFTWARE\\Kestrane\\Fenwary", "FenwaryDir",
                            (empty.path() + "/").toStdString());
        } else {
            qputenv("PATH", empty.path().toLocal8Bit());
        }
        makeWindow();
        select(rowOf("Scope"));
        QString text;
        answerModal<QMessageBox>([&text](QMessageBox* box) {
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        openMenu(rowOf("Scope"), kCommandRegistersMonitoring);
        // PATH is restored right after the menu command, before waiting, so the rest of the
        // process sees its original value.
        qputenv("PATH", path);
        QTRY_VERIFY(!text.isEmpty());
        // The message must quote the program as it was tried: with the folder prefix, or bare when
        // it was looked up on PATH.
        const QString program = folderSet ? empty.path() + "/Gultan" : "Gultan";
        QVERIFY2(text.contains("\"" + program + "\""), qPrintable(text));
        QVERIFY2(text.contains(mentions), qPrintable(text));
        QVERIFY2(text.contains("Install"), qPrintable(text));
        // The error leaves the main window open.
        QVERIFY(dlg_->isVisible());
    }

    // A broken store or simulation file was told only on standard error, which a desktop user
    // never sees.
    void statusLineNamesABrokenSetup_data() {
        QTest::addColumn<QString>("broken");
        QTest::addColumn<QString>("expected");
        QTest::newRow("user store") << "user"
                                    << "cannot be parsed: line 3: a key line without closing ]";
        QTest::newRow("missing simulation file") << "simulation"
                                                 << "does not exist";
        // Well-formed, but with a key the library does not know: it showed nothing at all.
        QTest::newRow("refused simulation file") << "refused"
                                                 << "is refused: line 2: unknown key \"colour\"";
        // An empty expectation means the status line must stay hidden.
        QTest::newRow("nothing wrong") << ""
                                       << "";
    }

    void statusLineNamesABrokenSetup() {
        QFETCH(QString, broken);
        QFETCH(QString, expected);
        // TARVEK_SIMULATION is saved and then restored once makeWindow has started the scanner.
        const QByteArray simulation = qgetenv("TARVEK_SIMULATION");
        if (broken == "user") {
            // Overwrites the user hive that init has just filled.
            QFile hive(QString::fromStdString(hives_->userPath().string()));
            QVERIFY(hive.open(QIODevice::WriteOnly));
            hive.write("REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\n\"unterminated\n");
        } else if (broken == "simulation") {
            qputenv(
                "TARVEK_SIMULATION",
                QString::fromStdString((hives_->folder() / "gone.yaml").string()).toLocal8Bit());
        } else {
            // The refused case and the fault-free case both write a simulation file; only the
            // refused one adds the unknown second-line key colour.
            const QString file = QString::fromStdString((hives_->folder() / "bus.yaml").string());
            QFile bus(file);
            QVERIFY(bus.open(QIODevice::WriteOnly));
            bus.write(broken == "refused" ? "instruments: []\ncolour: red\n" : "instruments: []\n");
            bus.close();
            qputenv("TARVEK_SIMULATION", file.toLocal8Bit());
        }
        makeWindow();
        qputenv("TARVEK_SIMULATION", simulation);
        QLabel* status = dlg_->statusLine();
        // Visibility alone tells whether a fault was found.
        QCOMPARE(status->isVisible(), !expected.isEmpty());
        if (!expected.isEmpty()) {
            QVERIFY2(status->text().contains(expected), qPrintable(status->text()));
        }
    }

    void aboutEntryOpensTheAboutBox() {
        makeWindow();
        QPushButton* about = dlg_->aboutButton();
        QVERIFY(about != nullptr);
        // The ampersand marks the mnemonic letter.
        QCOMPARE(about->text(), QString("&About Pravis..."));
        bool shown = false;
        bool showsIcon = false;
        answerModal<CAboutDlg>([&shown, &showsIcon](CAboutDlg* box) {
            shown = true;
            const QList<QLabel*> labels = box->findChildren<QLabel*>();
            // A label holding a pixmap counts as the shown icon.
            showsIcon = std::any_of(labels.begin(), labels.end(),
                                    [](QLabel* label) { return !label->pixmap().isNull(); });
            box->accept();
        });
        QTest::mouseClick(about, Qt::LeftButton);
        QVERIFY(shown);
        QVERIFY(showsIcon);
        // Closing the About box leaves the main window open.
        QVERIFY(dlg_->isVisible());
    }

    void emptyAboutTextLeavesTheEntryOut() {
        makeWindow(QString());
        QVERIFY(dlg_->aboutButton() == nullptr);
        // No push buttons of any kind remain when the entry is left out.
        QVERIFY(dlg_->findChildren<QPushButton*>().isEmpty());
    }

    void escapeRereadsAndKeepsTheWindow() {
        makeWindow();
        // Counters on the fake library record how often the module list is re-read.
        const int updates = library_->updates;
        select(0);
        // Dropping the last module (the Unknown one) means a re-read must leave 3 of the 4 rows.
        library_->modules.pop_back();
        QTest::keyClick(table(), Qt::Key_Escape);
        QCOMPARE(library_->updates, updates + 1);
        QVERIFY(dlg_->isVisible());
        QCOMPARE(table()->rowCount(), 3);
        // The re-read also clears the selection.
        QVERIFY(!table()->selectedRow());
    }

    void enterEndsTheWindow() {
        makeWindow();
        select(1);
        QTest::keyClick(table(), Qt::Key_Return);
        QVERIFY(!dlg_->isVisible());
        QCOMPARE(dlg_->result(), int(QDialog::Accepted));
    }

    // Ctrl+Q quit the monitor but did nothing here.
    void ctrlQEndsTheWindow() {
        makeWindow();
        // Sent through the window handle so the shortcut is handled as keyboard input; QTRY allows
        // for the window to close after the event returns.
        QTest::keyClick(dlg_->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!dlg_->isVisible());
        QCOMPARE(dlg_->result(), int(QDialog::Accepted));
    }

    // The horizontal scroll bar ran by columns: one arrow click jumped a whole column (of four,
    // most of the way), and the thumb's place did not follow the part on view.
    void horizontalScrollBarRunsByPixels() {
        makeWindow();
        // A small minimum size lets the table shrink to 300 px wide, so it needs a horizontal
        // scroll bar.
        table()->setMinimumSize(100, 100);
        dlg_->resize(300, dlg_->height());
        QScrollBar* bar = table()->horizontalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        int columns = 0;
        for (int c = 0; c < table()->columnCount(); ++c) {
            columns += table()->columnWidth(c);
        }
        // Scrolling is measured in pixels: the range is the total column width beyond what the
        // viewport shows. For example, widths of 80, 140, 170 and 65 px total 455; in a 250 px
        // viewport that gives a maximum of 205.
        QCOMPARE(bar->maximum(), columns - table()->viewport()->width());
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        // One arrow step must move less than the first column's width.
        QVERIFY(bar->value() > 0 && bar->value() < table()->columnWidth(0));
        // The header scrolls together with the rows, by the same pixel offset.
        QCOMPARE(table()->horizontalHeader()->offset(), bar->value());
        QCOMPARE(table()->columnAt(0), 0);  // the first column is still in part on view
    }

    void closeBoxEndsTheWindow() {
        makeWindow();
        // close() returning true means the window accepted being closed.
        QVERIFY(dlg_->close());
        QVERIFY(!dlg_->isVisible());
        // Closing through the close box counts as accepted, as Enter does.
        QCOMPARE(dlg_->result(), int(QDialog::Accepted));
    }

    void contextMenuItems_data() {
        QTest::addColumn<QString>("row");  // label of the selected row; "none": nothing selected
        // unknownIndex picks a row by position instead, because the Unknown row has no name and
        // rowOf("") would find the Meter MM-2 row.
        QTest::addColumn<int>("unknownIndex");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("renameEnabled");
        QTest::newRow("named") << "Scope" << -1 << true << true;
        QTest::newRow("not connected") << "Site" << -1 << true << true;
        QTest::newRow("unnamed") << "" << -1 << true << false;
        // Neither the Unknown module nor a click with nothing selected shows a menu.
        QTest::newRow("unknown") << "" << 3 << false << false;
        QTest::newRow("nothing selected") << "none" << -1 << false << false;
    }

    void contextMenuItems() {
        QFETCH(QString, row);
        QFETCH(int, unknownIndex);
        QFETCH(bool, shown);
        QFETCH(bool, renameEnabled);
        makeWindow();
        int index = -1;
        if (unknownIndex >= 0) {
            index = unknownIndex;
            // Confirms the chosen index is still the Unknown row before using it.
            QCOMPARE(table()->item(index, 1)->text(), QString("Unknown"));
        } else if (row != "none") {
            index = rowOf(row);
        }
        if (index >= 0) {
            select(index);
        }
        // With no index, the click lands below the rows.
        const QList<MenuItem> items = openMenu(index >= 0 ? index : -1);
        if (!shown) {
            QVERIFY(items.isEmpty());
            return;
        }
        QCOMPARE(items.size(), 7);
        const QStringList texts{"Add Logical Name",           "Rename Logical Name",
                                "Delete Logical Name",        "-",
                                "Registers Monitoring",       "-",
                                "Copy Module Resource String"};
        // The command number each item carries, with 0 for the separators.
        const int commands[] = {32771, 32775, 32774, 0, 32772, 0, 32776};
        // Rename and Delete are enabled only on rows that have a logical name; separator states
        // are not checked.
        const bool enabled[] = {true, renameEnabled, renameEnabled, true, true, true, true};
        for (int i = 0; i < 7; ++i) {
            QCOMPARE(items[i].text, texts[i]);
            QCOMPARE(items[i].command, commands[i]);
            if (texts[i] != "-") {
                QCOMPARE(items[i].enabled, enabled[i]);
            }
        }
    }

    // The keyboard's menu opened 5 px below the column header: it measured from the rows'
    // viewport instead of the top-left corner of the table's client area, where the header is.
    void keyboardMenuOpensNearTheTopLeftOfTheTable() {
        makeWindow();
        select(rowOf("Scope"));
        auto opened = std::make_shared<QPoint>(-1, -1);
        // Records where the menu opens, then closes it without choosing anything.
        answerMenu([opened](QMenu* menu) {
            *opened = menu->pos();
            menu->close();
        });
        // As the menu key sends it: a point in the middle, which the table does not use.
        const QPoint middle = table()->rect().center();
        // The event's point is the table's centre, and it must not decide the menu's position.
        QContextMenuEvent request(QContextMenuEvent::Keyboard, middle,
                                  table()->mapToGlobal(middle));
        QApplication::sendEvent(table(), &request);
        QTRY_VERIFY(*opened != QPoint(-1, -1));
        // Expected position: 5 px right of and below the header's top-left corner, in screen
        // coordinates.
        QCOMPARE(*opened, table()->horizontalHeader()->mapToGlobal(QPoint(5, 5)));
    }

    // Shift+F10 opened nothing where the Menu key opened the row's menu.
    void shiftF10OpensTheMenuWhereTheMenuKeyDoes() {
        makeWindow();
        select(rowOf("Scope"));
        auto opened = std::make_shared<QPoint>(-1, -1);
        auto commands = std::make_shared<QList<int>>();
        answerMenu([opened, commands](QMenu* menu) {
            *opened = menu->pos();
            for (QAction* action : menu->actions()) {
                commands->append(action->data().toInt());
            }
            menu->close();
        });
        // Sent to the table, which must treat Shift+F10 as a keyboard menu request.
        QTest::keyClick(table(), Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(*opened != QPoint(-1, -1));
        QCOMPARE(*opened, table()->horizontalHeader()->mapToGlobal(QPoint(5, 5)));
        // The same seven items in the same order as the mouse menu.
        QCOMPARE(*commands, (QList<int>{32771, 32775, 32774, 0, 32772, 0, 32776}));
    }

    // One-click activation tracks the row under the mouse: its texts are underlined and the
    // pointer is a hand, until the mouse moves to another row or leaves the rows.
    void rowUnderTheMouseIsUnderlined() {
        makeWindow();
        // Targets the same points as rightClick: the centre of column 1, or 5 px above the bottom
        // for -1.
        auto moveTo = [this](int row) {
            QWidget* viewport = table()->viewport();
            const QPoint inViewport =
                row >= 0 ? table()->visualRect(table()->model()->index(row, 1)).center()
                         : QPoint(20, viewport->height() - 5);
            QTest::mouseMove(dlg_->windowHandle(), viewport->mapTo(dlg_.get(), inViewport));
        };
        // A row counts as marked only if all four of its cells are underlined.
        auto underlined = [this](int row) {
            for (int c = 0; c < table()->columnCount(); ++c) {
                if (!table()->item(row, c)->font().underline()) {
                    return false;
                }
            }
            return true;
        };
        moveTo(1);
        QTRY_VERIFY(underlined(1));
        QVERIFY(!underlined(0) && !underlined(2));
        QCOMPARE(table()->viewport()->cursor().shape(), Qt::PointingHandCursor);
        moveTo(2);
        QTRY_VERIFY(underlined(2));
        QVERIFY(!underlined(1));
        // showTable rebuilds the rows, and the mark must survive that without a mouse move.
        table()->showTable();  // a refresh keeps the mark on the row under the mouse
        QVERIFY(underlined(2));
        // Leaving the rows clears the mark and restores the arrow pointer.
        moveTo(-1);
        QTRY_VERIFY(!underlined(2));
        QCOMPARE(table()->viewport()->cursor().shape(), Qt::ArrowCursor);
    }

    void doubleClickAddsAName() {
        makeWindow();
        // The first unnamed row, which is the Meter MM-2 module.
        const int row = rowOf("");
        QStringList shown;
        answerSettings("Bench", &shown);
        const QRect cell = table()->visualRect(table()->model()->index(row, 0));
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
        // The dialog opens with an empty name, the model, the box resource string (not the module
        // one) and the title Instrument settings.
        QCOMPARE(shown, (QStringList{"", "Meter MM-2", "USB::0x5C1B::0x0022::000000",
                                     "Instrument settings"}));
        // After the add, Bench lists ahead of Scope as the first row.
        QCOMPARE(rows().first(), QString("Bench|Meter MM-2|USB::0x5C1B::0x0022::000000|YES"));
        QVERIFY(!table()->selectedRow());
        // The store receives the module string ending in 004712, with its terminating zero,
        // although the dialog showed the box string.
        QCOMPARE(hives_->readText(Root::CurrentUser, "SOFTWARE\\Kestrane\\Tarvek\\Bench",
                                  "ModuleResource"),
                 std::optional<std::string>("USB::0x5C1B::0x0022::004712" + std::string(1, '\0')));
    }

    void doubleClickOnUnknownOrEmptyAreaDoesNothing() {
        makeWindow();
        const QStringList before = rows();
        // The opens counter must stay the same, so the library is not contacted either.
        const int opens = library_->opens;
        bool asked = false;
        answerModal<CDeviceSettingDlg>(
            [&asked](CDeviceSettingDlg* dialog) {
                asked = true;
                dialog->reject();
            },
            15);
        // Row 3 is the Unknown module; the second double click lands 3 px above the viewport's
        // bottom, below the rows.
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {},
                           table()->visualRect(table()->model()->index(3, 0)).center());
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {},
                           QPoint(10, table()->viewport()->height() - 3));
        // Gives a dialog that should not open time to show up and be recorded.
        QTest::qWait(400);
        QVERIFY(!asked);
        QCOMPARE(rows(), before);
        QCOMPARE(library_->opens, opens);
    }

    void renameConflictShowsTheMessage_data() {
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("refreshed");
        // A name that differs only in letter case counts as a conflict, as does a machine-wide
        // name typed in another case. Re-entering the same name shows nothing and changes nothing.
        QTest::newRow("other case") << "SCOPE"
                                    << "Logical Name \"SCOPE\" already exists." << false;
        QTest::newRow("machine name") << "site"
                                      << "Logical Name \"site\" already exists." << false;
        QTest::newRow("same name") << "Scope"
                                   << "" << false;
        QTest::newRow("new name") << "Bench"
                                  << "" << true;
    }

    void renameConflictShowsTheMessage() {
        QFETCH(QString, entered);
        QFETCH(QString, message);
        QFETCH(bool, refreshed);
        makeWindow();
        select(rowOf("Scope"));
        const int opens = library_->opens;
        answerSettings(entered);
        QString text;
        QString caption;
        QMessageBox::Icon icon = QMessageBox::Warning;
        answerModal<QMessageBox>(
            [&](QMessageBox* box) {
                text = box->text();
                caption = box->windowTitle();
                icon = box->icon();
                box->button(QMessageBox::Ok)->click();
            },
            message.isEmpty() ? 15 : 250);
        openMenu(rowOf("Scope"), kCommandRenameName);
        QCOMPARE(text, message);
        if (!message.isEmpty()) {
            QCOMPARE(caption, QString("Error"));
            // The message box carries the caption Error and no icon.
            QCOMPARE(icon, QMessageBox::NoIcon);
        }
        // Only a successful rename re-reads the library, replacing the Scope row with Bench.
        QCOMPARE(library_->opens > opens, refreshed);
        QCOMPARE(rowOf("Scope") >= 0, !refreshed);
        QCOMPARE(rowOf("Bench") >= 0, refreshed);
    }

    void deleteOfMachineNameComesBack() {
        makeWindow();
        // Site lives only in the machine hive, so its row is still there after the delete.
        select(rowOf("Site"));
        openMenu(rowOf("Site"), kCommandDeleteName);
        QVERIFY(rowOf("Site") >= 0);
        select(rowOf("Scope"));
        openMenu(rowOf("Scope"), kCommandDeleteName);
        QCOMPARE(rowOf("Scope"), -1);
        // Scope is removed from the user hive, its row disappears, and no selection is left
        // behind.
        QVERIFY(!hives_->keyExists(Root::CurrentUser, "SOFTWARE\\Kestrane\\Tarvek\\Scope"));
        QVERIFY(!table()->selectedRow());
    }

    void deviceChangesAreDebounced() {
        makeWindow();
        const int updates = library_->updates;
        // A new module that only a re-read would show.
        library_->modules.push_back({0x5C1B, 0x24, 4714, 0, "Late", true});
        dlg_->onDeviceChange();
        // The second and third calls come 100 ms after the first, and all three must merge into
        // one update.
        QTest::qWait(100);
        dlg_->onDeviceChange();
        dlg_->onDeviceChange();
        QTRY_COMPARE(library_->updates, updates + 1);
        QVERIFY(rows().contains("|Late|USB::0x5C1B::0x0024::000000|YES"));
        // Waiting past the debounce delay shows that no second, late update follows.
        QTest::qWait(kDeviceChangeDelayMs + 200);
        QCOMPARE(library_->updates, updates + 1);
    }

    void monitorStartsWithSeparateArguments_data() {
        QTest::addColumn<QString>("name");
        // A shell would expand or split quotes, $(x) and single quotes, so receiving them
        // unchanged shows each argument is passed on its own.
        QTest::newRow("named") << "Say \"hi\" $(x) 'y'";
        QTest::newRow("unnamed") << "";
    }

    void monitorStartsWithSeparateArguments() {
        QFETCH(QString, name);
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        const QString script = tools.filePath("Gultan");
        {
            QFile file(script);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The script writes each argument in brackets, one per line, then its working folder,
            // into record.tmp. It then renames the file, so record.txt appears only once complete.
            file.write(
                "#!/bin/sh\n"
                "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; pwd; } > record.tmp\n"
                "mv record.tmp record.txt\n");
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // FenwaryDir points at the script's folder, which is where Gultan is found.
        hives_->putText(Root::CurrentUser, "SOFTWARE\\Kestrane\\Fenwary", "FenwaryDir",
                        (tools.path() + "/").toStdString());
        if (!name.isEmpty()) {
            hives_->putName(Root::CurrentUser, name.toStdString(), "M",
                            "USB::0x5C1B::0x0099::000001", "B");
        }
        makeWindow();
        // The unnamed case runs on the first unnamed row, the Meter MM-2 module.
        const int row = name.isEmpty() ? rowOf("") : rowOf(name);
        select(row);
        // The monitor receives the selected row's module resource string.
        const QString resource =
            name.isEmpty() ? "USB::0x5C1B::0x0022::004712" : "USB::0x5C1B::0x0099::000001";
        openMenu(row, kCommandRegistersMonitoring);
        QFile record(tools.filePath("record.txt"));
        // Waits up to 10 s, since the program runs detached.
        QTRY_VERIFY_WITH_TIMEOUT(record.exists(), 10000);
        QVERIFY(record.open(QIODevice::ReadOnly));
        // Expected arguments: -r and the resource, then -a and the name only when the row has one,
        // then the working folder.
        QStringList expected{"[-r]", "[" + resource + "]"};
        if (!name.isEmpty()) {
            expected << "[-a]"
                     << "[" + name + "]";
        }
        // The working folder must be the one holding the program, compared in canonical form.
        expected << QFileInfo(tools.path()).canonicalFilePath();
        QCOMPARE(QString::fromUtf8(record.readAll()).split('\n', Qt::SkipEmptyParts), expected);
    }
};

// Builds the application object and runs each private slot as a test function, with init and
// cleanup around each one and the _data slots supplying rows.
QTEST_MAIN(PravisDlgTest)
#include "pravis_dlg_test.moc"
