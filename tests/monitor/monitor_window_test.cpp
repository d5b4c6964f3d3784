// Catches faults in Gultan's window over a fake library: an edited value that is not written
// (or written with other bytes), a write's outcome missing from its row, a failed read shown
// in a message box instead of its row, rows that stay black or a status bar that stays
// "connected" while the instrument is gone, polling that does not resume by itself, events
// missing from the log or its count, a watch list that is not restored on the next start, and a
// value the row's format cannot take written, or refused without a word that stays in its row.
#include <algorithm>

#include <QApplication>
#include <QChart>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

#include "tests/common/fake_instrument.h"
#include "tests/common/fake_library.h"
#include "tools/monitor/ui/chooser_dialog.h"
#include "tools/monitor/ui/event_log_view.h"
#include "tools/monitor/ui/monitor_window.h"
#include "tools/monitor/ui/plot_view.h"

using namespace tarvek::monitor;
using tarvek::tools::testing::FakeInstrument;

class MonitorWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<FakeInstrument> api_;
    std::unique_ptr<MonitorWindow> window_;

    void open(const QString& resource = "USB::0x5C1B::0x0021::004711") {
        window_ = std::make_unique<MonitorWindow>(*api_, resource, "Bench",
                                                  WatchStore(config_->path().toStdString()));
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    // The status text of `row` is whole: on one line within its column, or wrapped there into
    // lines that the row's height holds.
    bool statusWhole(int row) {
        const QTableWidget* table = window_->watchTable();
        const QString text = cell(row, ColumnStatus);
        const int width = table->columnWidth(ColumnStatus) - 6;  // the cell's margins
        const QRect needed =
            table->fontMetrics().boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text);
        return needed.width() <= width && needed.height() <= table->rowHeight(row);
    }

    QString cell(int row, int column) {
        QTableWidgetItem* item = window_->watchTable()->item(row, column);
        return item != nullptr ? item->text() : QString();
    }

  private slots:
    void init() {
        config_ = std::make_unique<QTemporaryDir>();
        api_ = std::make_unique<FakeInstrument>();
        api_->setRegister(0x0010, 0, {0x01, 0x00});
        api_->setRegister(0x0200, 0, {0x05, 0x00});
    }

    void cleanup() {
        window_.reset();
        QCOMPARE(api_->closes(), api_->opens());  // every window closed its session
        api_.reset();
    }

    void startsWithTheDefaultRowsAndPolls() {
        open();
        QCOMPARE(window_->rows().size(), std::size_t{2});
        QTRY_COMPARE(cell(0, ColumnValue), QString("01 00"));
        QTRY_COMPARE(cell(1, ColumnValue), QString("00000101 00000000"));
        QVERIFY(!cell(0, ColumnTime).isEmpty());
        QTRY_VERIFY(window_->connectionLabel()->text().startsWith("Connected"));
        QVERIFY(window_->windowTitle().contains("Bench"));
        QTRY_VERIFY(window_->windowTitle().contains("Fake Scope FS-1"));
        // The icon lives in the widgets' static library: a build that drops its resources
        // gives an icon without any image.
        QVERIFY(window_->windowIcon().availableSizes().contains(QSize(64, 64)));
    }

    // The columns are sized when the rows appear, still empty: a polled value must not be cut.
    void polledValuesFitTheirColumns() {
        open();
        QTRY_COMPARE(cell(1, ColumnValue), QString("00000101 00000000"));
        const QTableWidget* table = window_->watchTable();
        for (const int column : {int(ColumnValue), int(ColumnTime)}) {
            const int textWidth = table->fontMetrics().horizontalAdvance(cell(1, column));
            QVERIFY2(table->columnWidth(column) > textWidth, qPrintable(cell(1, column)));
        }
    }

    void editedValueIsWrittenAndShowsItsOutcome_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("accepted") << int(ZT_SUCCESS) << "written";
        QTest::newRow("not acknowledged")
            << int(ZT_ERROR_NOT_ACKNOWLEDGED) << "ZT_ERROR_NOT_ACKNOWLEDGED";
    }

    void editedValueIsWrittenAndShowsItsOutcome() {
        QFETCH(int, result);
        QFETCH(QString, outcome);
        api_->setWriteResult(result);
        open();
        QTRY_COMPARE(cell(0, ColumnValue), QString("01 00"));
        window_->watchTable()->item(0, ColumnValue)->setText("12 34");
        QTRY_COMPARE(api_->writes().size(), std::size_t{1});
        QCOMPARE(api_->writes()[0].regId, 0x0010);
        QCOMPARE(api_->writes()[0].bytes, (std::vector<uint8_t>{0x12, 0x34}));
        QTRY_VERIFY2(cell(0, ColumnStatus).startsWith(outcome),
                     qPrintable("status: " + cell(0, ColumnStatus)));
        QTRY_COMPARE(cell(0, ColumnValue), result == ZT_SUCCESS ? QString("12 34") : "01 00");
    }

    // A stalled write showed "writing…" for 20 s with nothing else to tell the user.
    void stalledWriteCountsItsSecondsAndTheTimeOut() {
        api_->setWriteDelay(std::chrono::milliseconds(2500));
        open();
        QTRY_COMPARE(cell(0, ColumnValue), QString("01 00"));
        window_->watchTable()->item(0, ColumnValue)->setText("12 34");
        QTRY_VERIFY2(cell(0, ColumnStatus).startsWith("writing… 1 s"),
                     qPrintable(cell(0, ColumnStatus)));
        QVERIFY2(cell(0, ColumnStatus).contains("gives up after 20 s"),
                 qPrintable(cell(0, ColumnStatus)));
        QVERIFY2(window_->statusBar()->currentMessage().contains("other rows wait"),
                 qPrintable(window_->statusBar()->currentMessage()));
        QTRY_VERIFY_WITH_TIMEOUT(cell(0, ColumnStatus).startsWith("written"), 5000);
    }

    void valueThatDoesNotReadIsNotWritten() {
        open();
        QTRY_COMPARE(cell(1, ColumnValue), QString("00000101 00000000"));
        window_->watchTable()->item(1, ColumnValue)->setText("2");
        QVERIFY(cell(1, ColumnStatus).startsWith("not written"));
        QTest::qWait(300);
        QVERIFY(api_->writes().empty());
    }

    void valueTheFormatCannotTakeIsRefusedInItsRow_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("typed");
        using tarvek::tools::RegisterFormat;
        QTest::newRow("hex, no digits") << int(RegisterFormat::Hex) << "zz";
        QTest::newRow("hex, odd digits") << int(RegisterFormat::Hex) << "123";
        QTest::newRow("u16, no number") << int(RegisterFormat::U16) << "zz";
        QTest::newRow("u16, out of range") << int(RegisterFormat::U16) << "65536";
        QTest::newRow("u8, negative") << int(RegisterFormat::U8) << "-1";
        QTest::newRow("i8, out of range") << int(RegisterFormat::I8) << "128";
        QTest::newRow("u32, empty") << int(RegisterFormat::U32) << "";
        QTest::newRow("f32, trailing text") << int(RegisterFormat::F32) << "1.5x";
        QTest::newRow("bits, not binary") << int(RegisterFormat::Bits) << "00000002";
    }

    // The refusal must outlast the polls that follow it: the user looks at the row after typing.
    void valueTheFormatCannotTakeIsRefusedInItsRow() {
        QFETCH(int, format);
        QFETCH(QString, typed);
        api_->setRegister(0x0300, 0, {0x05, 0x00, 0x00, 0x00});
        open();
        window_->intervalBox()->setValue(100);
        window_->addRow(
            WatchEntry{0x0300, 0, 4, tarvek::tools::RegisterFormat(format), true, false});
        QTRY_VERIFY(!cell(2, ColumnTime).isEmpty());
        window_->watchTable()->item(2, ColumnValue)->setText(typed);
        const auto refused = [&] {
            return cell(2, ColumnStatus).startsWith("not written: \"" + typed + "\"");
        };
        QVERIFY2(refused(), qPrintable("status: " + cell(2, ColumnStatus)));
        const auto reads = [this] {
            const std::vector<int32_t> order = api_->readOrder();
            return std::count(order.begin(), order.end(), 0x0300);
        };
        const auto readsBefore = reads();
        QTRY_VERIFY(reads() >= readsBefore + 3);  // polls went on meanwhile
        QVERIFY2(refused(), qPrintable("status: " + cell(2, ColumnStatus)));
        QVERIFY(api_->writes().empty());
    }

    // After "Add register" the Status column shrank to its heading ("ZT_…").
    void statusTextsStayWholeWhenARowIsAdded() {
        api_->failRead(0x0200, ZT_ERROR_TIMEOUT);
        open();
        window_->resize(560, 480);  // the other columns leave the status little room
        QTRY_VERIFY(cell(1, ColumnStatus).startsWith("ZT_ERROR_TIMEOUT"));
        // Whole: on one line, or wrapped within the window's width into a taller row.
        QTRY_VERIFY2(statusWhole(1),
                     qPrintable(QString("column %1, row %2: %3")
                                    .arg(window_->watchTable()->columnWidth(ColumnStatus))
                                    .arg(window_->watchTable()->rowHeight(1))
                                    .arg(cell(1, ColumnStatus))));
        window_->addRow(WatchEntry{0x0300, 1, 4, tarvek::tools::RegisterFormat::U32, false, false});
        const QTableWidget* table = window_->watchTable();
        QVERIFY2(statusWhole(1), qPrintable(QString::number(table->columnWidth(ColumnStatus))));
    }

    void failedReadShowsInItsRowWithoutAMessageBox() {
        api_->failRead(0x0200, ZT_ERROR_TIMEOUT);
        open();
        window_->resize(560, 480);  // the other columns leave the status little room
        QTRY_VERIFY(cell(1, ColumnStatus).startsWith("ZT_ERROR_TIMEOUT"));
        QTRY_COMPARE(cell(0, ColumnValue), QString("01 00"));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(window_->connectionLabel()->text().startsWith("Connected"));
    }

    void disconnectGreysTheRowsAndPollingResumes() {
        open();
        QTRY_COMPARE(cell(0, ColumnValue), QString("01 00"));
        api_->setPresent(false);
        QTRY_VERIFY(window_->connectionLabel()->text().startsWith("Disconnected"));
        QTRY_COMPARE(window_->watchTable()->item(0, ColumnValue)->foreground().color(),
                     window_->palette().color(QPalette::Disabled, QPalette::Text));
        QCOMPARE(cell(0, ColumnValue), QString("01 00"));  // the last value stays shown
        api_->setRegister(0x0010, 0, {0x02, 0x00});
        api_->setPresent(true);
        QTRY_VERIFY(window_->connectionLabel()->text().startsWith("Connected"));
        QTRY_COMPARE(cell(0, ColumnValue), QString("02 00"));
        QCOMPARE(window_->watchTable()->item(0, ColumnValue)->foreground().color(),
                 window_->palette().color(QPalette::Text));
        QCOMPARE(api_->opens(), 1);
    }

    void eventsReachTheLogWithTheirCount() {
        api_->queueEvent({0x0201, 1, 1});
        api_->queueEvent({0x0801, -12, 1});
        open();
        QTRY_COMPARE(window_->eventLog()->table()->rowCount(), 2);
        QCOMPARE(window_->eventLog()->table()->item(1, 1)->text(), QString("0x0801"));
        QCOMPARE(window_->eventLog()->table()->item(1, 2)->text(), QString("-12"));
        QCOMPARE(window_->eventLog()->count()->text(), QString("2 events"));
    }

    void pauseStopsPolling() {
        open();
        QTRY_COMPARE(cell(0, ColumnValue), QString("01 00"));
        window_->pauseAction()->setChecked(true);
        QTest::qWait(700);  // lets a round that was running end
        const std::size_t reads = api_->readOrder().size();
        QTest::qWait(700);
        QCOMPARE(api_->readOrder().size(), reads);
        QVERIFY(window_->connectionLabel()->text().endsWith("(paused)"));
    }

    void watchListIsRestoredOnTheNextStart() {
        open();
        window_->addRow(WatchEntry{0x0300, 1, 4, tarvek::tools::RegisterFormat::U32, true, true});
        window_->intervalBox()->setValue(1500);
        window_->close();
        window_.reset();
        open();
        QCOMPARE(window_->rows().size(), std::size_t{3});
        const WatchEntry expected{0x0300, 1, 4, tarvek::tools::RegisterFormat::U32, true, true};
        QVERIFY(window_->rows()[2].entry == expected);
        QCOMPARE(window_->intervalBox()->value(), 1500);
    }

    void everySpellingOfAnInstrumentSharesItsList_data();
    void everySpellingOfAnInstrumentSharesItsList();
    void unreadableSavedListIsKeptUntilTheUserChangesTheList();
    void unknownNameSaysSoAndAStatusReadsAsOneSentence();
    void everyPlottedRowHasItsSeriesAndGapsHaveNoLine();
    void chooserOffersOnlyWhatOpens();
    void statusBarShowsItsWholeText();
    void ctrlQQuits();
    void statusTextsEndAtTheWindowsEdge();
    void horizontalScrollBarRunsByPixels();
    void plotLabelsHaveRoomAtTheLeastSize();
};

// One instrument, one list: the list was keyed by the text as typed, so three spellings of one
// instrument kept three lists.
void MonitorWindowTest::everySpellingOfAnInstrumentSharesItsList_data() {
    QTest::addColumn<QString>("second");
    QTest::newRow("short ids") << "USB::0x5C1B::0x21::4711";
    QTest::newRow("lower-case hex") << "USB::0x5c1b::0x0021::004711";
    QTest::newRow("logical name") << "Bench Scope";
}

void MonitorWindowTest::everySpellingOfAnInstrumentSharesItsList() {
    QFETCH(QString, second);
    open("USB::0x5C1B::0x0021::004711");
    window_->addRow(WatchEntry{0x0300, 1, 4, tarvek::tools::RegisterFormat::U32, true, false});
    window_->close();
    window_.reset();
    open(second);
    QTRY_COMPARE(window_->rows().size(), std::size_t{3});
    QCOMPARE(window_->rows()[2].entry.regId, 0x0300);
    const QStringList files = QDir(config_->path()).entryList(QDir::Files);
    QCOMPARE(files, QStringList{"USB__0x5C1B__0x21__4711.json"});
}

// With one bad field the status bar promised to keep the file, and the first poll (which
// learns the model text) replaced it with the default list anyway.
void MonitorWindowTest::unreadableSavedListIsKeptUntilTheUserChangesTheList() {
    const QString file = config_->filePath("USB__0x5C1B__0x21__4711.json");
    const QByteArray broken = R"({"rows": [{"register": "0x10", "size": -1}]})";
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(broken);
    }
    auto contents = [&file] {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    open();
    // The notice was a status-bar message: cut at any width, without a tooltip, and hiding the
    // connection state while it stood.
    window_->resize(1270, 640);
    QLabel* notice = window_->watchListNotice();
    QVERIFY2(notice->text().contains("size"), qPrintable(notice->text()));
    QCOMPARE(notice->toolTip(), notice->text());
    QVERIFY(notice->wordWrap());
    QTRY_VERIFY(notice->isVisible() && notice->height() >= notice->heightForWidth(notice->width()));
    QTRY_VERIFY(window_->connectionLabel()->text().startsWith("Connected"));
    QVERIFY(window_->connectionLabel()->isVisible());
    QVERIFY(window_->statusBar()->currentMessage().isEmpty());
    QTRY_VERIFY(window_->windowTitle().contains("Fake Scope FS-1"));  // the model was learned
    QTRY_COMPARE(cell(0, ColumnValue), QString("01 00"));             // polls run on defaults
    window_->close();
    QCOMPARE(contents(), broken);
    window_.reset();
    open();
    window_->addRow(WatchEntry{0x0300, 1, 4, tarvek::tools::RegisterFormat::U32, true, false});
    QVERIFY(contents() != broken);
    QVERIFY(contents().contains("\"register\": \"0x0300\""));
    QVERIFY(!window_->watchListNotice()->isVisible());  // the user's list replaced the file
}

// An unknown name read "Disconnected … resumes when the instrument is back", as if it would.
void MonitorWindowTest::unknownNameSaysSoAndAStatusReadsAsOneSentence() {
    api_->setOpenable(false);
    api_->setOpenFailure(ZT_ERROR_INVALID_RESOURCE);
    open("Bench Sc0pe");
    QTRY_VERIFY2(window_->connectionLabel()->text().startsWith(
                     "No instrument or logical name \"Bench Sc0pe\" exists"),
                 qPrintable(window_->connectionLabel()->text()));
    QVERIFY(!window_->connectionLabel()->text().contains("resumes"));
    // A store that could not be read is named: the name may be there.
    window_->setNameProblem("The machine store /m.reg is a folder, not a regular file.");
    QVERIFY2(window_->connectionLabel()->text().endsWith(
                 "). The machine store /m.reg is a folder, not a regular file."),
             qPrintable(window_->connectionLabel()->text()));
    window_.reset();
    api_->setOpenFailure(ZT_ERROR_RESOURCE_NOT_FOUND);
    open();
    QTRY_VERIFY(window_->connectionLabel()->text().startsWith("Disconnected"));
    QVERIFY2(!window_->connectionLabel()->text().contains(".."),
             qPrintable(window_->connectionLabel()->text()));
    window_.reset();
    api_ = std::make_unique<FakeInstrument>();  // opens that failed have nothing to close
}

// Two rows on one register shared one plot series (removing one removed the other's), and the
// plot drew a line across a disconnection.
void MonitorWindowTest::everyPlottedRowHasItsSeriesAndGapsHaveNoLine() {
    api_->setRegister(0x0300, 0, {0x05, 0x00, 0x00, 0x00});
    open();
    window_->intervalBox()->setValue(100);
    const WatchEntry plotted{0x0300, 0, 4, tarvek::tools::RegisterFormat::U32, true, true};
    window_->addRow(plotted);
    window_->addRow(plotted);
    PlotView* plot = window_->plot();
    QTRY_VERIFY(plot->lines("0x0300 #3").size() == 1 && plot->lines("0x0300 #4").size() == 1);
    api_->setPresent(false);
    QTRY_VERIFY(window_->connectionLabel()->text().startsWith("Disconnected"));
    api_->setPresent(true);
    QTRY_COMPARE(plot->lines("0x0300 #3").size(), std::size_t{2});
    window_->removeRow(2);
    QTRY_VERIFY(plot->lines("0x0300 #3").empty());
    QTest::qWait(300);
    QVERIFY(!plot->lines("0x0300 #4").empty());
}

// The chooser offered the demo carrier's box resource string, which does not open.
void MonitorWindowTest::chooserOffersOnlyWhatOpens() {
    tarvek::tools::testing::FakeLibrary bus;
    bus.modules = {{0x5C1B, 0x09, 100, 0, "Carrier MC-8", false},
                   {0x5C1B, 0x21, 4711, 100, "Scope DS-21", true},
                   {0x5C1B, 0x10, 5, 0, "Carrier", false}};
    QCOMPARE(connectedResources(bus), QStringList{"USB::0x5C1B::0x0021::004711"});
    QCOMPARE(bus.closes, 1);  // the one session opened to try was closed again
}

// The status bar cut its text ("…Polling resumes when the inst") in a window of normal width.
void MonitorWindowTest::statusBarShowsItsWholeText() {
    api_->setOpenable(false);
    open();
    window_->resize(560, 480);
    QLabel* label = window_->connectionLabel();
    QTRY_VERIFY(label->text().startsWith("Disconnected"));
    // Whole: on one line that fits, or wrapped into lines that all have their height.
    const auto whole = [label] {
        return label->wordWrap()
                   ? label->height() >= label->heightForWidth(label->width())
                   : label->fontMetrics().horizontalAdvance(label->text()) <= label->width();
    };
    QTRY_VERIFY2(whole(), qPrintable(label->text()));
    window_.reset();
    api_ = std::make_unique<FakeInstrument>();  // opens that failed have nothing to close
}

void MonitorWindowTest::ctrlQQuits() {
    open();
    QTest::keyClick(window_->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!window_->isVisible());
}

// A failed read's text ran past the right edge at the default width, behind a scroll bar.
void MonitorWindowTest::statusTextsEndAtTheWindowsEdge() {
    api_->failRead(0x0010, ZT_ERROR_SYSTEM_ERROR);
    open();
    QTableWidgetItem* status = nullptr;
    QTRY_VERIFY((status = window_->watchTable()->item(0, ColumnStatus)) != nullptr &&
                status->text().startsWith("ZT_ERROR_SYSTEM_ERROR"));
    WatchTable* table = window_->watchTable();
    QVERIFY2(status->text().contains("the lock was abandoned"), qPrintable(status->text()));
    QCOMPARE(status->toolTip(), status->text());  // whole there
    QTRY_COMPARE(table->columnViewportPosition(ColumnStatus) + table->columnWidth(ColumnStatus),
                 table->viewport()->width());
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    QTRY_VERIFY2(statusWhole(0), qPrintable(QString::number(table->rowHeight(0))));
}

// The scroll bar ran by columns: one arrow click jumped a whole column, and the thumb's place
// did not follow the part on view.
void MonitorWindowTest::horizontalScrollBarRunsByPixels() {
    open();
    window_->resize(420, 480);
    WatchTable* table = window_->watchTable();
    QScrollBar* bar = table->horizontalScrollBar();
    const auto hidden = [table] {
        int columns = 0;
        for (int c = 0; c < table->columnCount(); ++c) {
            columns += table->columnWidth(c);
        }
        return columns - table->viewport()->width();
    };
    QTRY_VERIFY(hidden() > 0);
    QTRY_COMPARE(bar->maximum(), hidden());  // pixels, not columns
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QVERIFY(bar->value() > 0 && bar->value() < table->columnWidth(0));
    QCOMPARE(table->horizontalHeader()->offset(), bar->value());
}

// At the window's least size the plot's axis labels ran together.
void MonitorWindowTest::plotLabelsHaveRoomAtTheLeastSize() {
    api_->setRegister(0x0300, 0, {0x05, 0x00, 0x00, 0x00});
    open();
    window_->addRow(WatchEntry{0x0300, 0, 4, tarvek::tools::RegisterFormat::U32, true, true});
    window_->resize(window_->minimumSizeHint());
    PlotView* plot = window_->plot();
    QTRY_VERIFY(!plot->lines("0x0300 #3").empty());
    const auto room = [plot] {
        const QRectF area = plot->chart()->plotArea();
        const int labelHeight = QFontMetrics(plot->valueAxis()->labelsFont()).height();
        // Room for the labels, and height enough that Qt Charts does not cut them to "…".
        return area.height() >= 4 * labelHeight &&
               area.width() / (plot->timeAxis()->tickCount() - 1) > plot->widestTimeLabel() &&
               area.height() / (plot->valueAxis()->tickCount() - 1) > labelHeight;
    };
    QTRY_VERIFY2(room(), qPrintable(QString("plot area %1 x %2, ticks %3 and %4")
                                        .arg(plot->chart()->plotArea().width())
                                        .arg(plot->chart()->plotArea().height())
                                        .arg(plot->timeAxis()->tickCount())
                                        .arg(plot->valueAxis()->tickCount())));
}

QTEST_MAIN(MonitorWindowTest)
#include "monitor_window_test.moc"
