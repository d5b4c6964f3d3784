// The monitor window.
#include "tools/monitor/ui/monitor_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>

#include "tools/common/register_format.h"
#include "tools/monitor/ui/event_log_view.h"
#include "tools/monitor/ui/monitor_icon.h"
#include "tools/monitor/ui/plot_view.h"

namespace tarvek::monitor {

namespace {

// The window looks for due rounds this often; the interval itself is the user's.
constexpr int kTickMs = 50;
constexpr int kNewRowRegister = 0x0000;
// A write the instrument does not answer is retried by the library this much beyond the
// session's time-out before it fails.
constexpr int kLibraryRetrySeconds = 10;

// A text of the library ends with a period already; "..." must not become "....".
QString sentence(const std::string& text) {
    QString out = QString::fromStdString(text).trimmed();
    if (!out.isEmpty() && !out.endsWith('.')) {
        out += '.';
    }
    return out;
}

bool writeText(const QString& path, const std::string& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(text.data(), static_cast<qint64>(text.size()));
    return file.commit();
}

}  // namespace

MonitorWindow::MonitorWindow(tools::LibraryApi& api, const QString& resource, const QString& name,
                             WatchStore store, QWidget* parent)
    : QMainWindow(parent),
      api_(api),
      resource_(resource),
      name_(name),
      store_(std::move(store)),
      started_(std::chrono::steady_clock::now()) {
    setObjectName("monitorWindow");
    setWindowIcon(monitorIcon());

    // A resource string names its list at once; a logical name once the session resolves it.
    storeKey_ = canonicalResource(resource_.toStdString()).value_or(std::string());
    if (!storeKey_.empty()) {
        loadWatch();
    }

    table_ = new WatchTable(this);
    plot_ = new PlotView(plotData_, this);
    events_ = new EventLogView(eventLog_, this);
    auto* tabs = new QTabWidget(this);
    tabs->addTab(plot_, tr("Plot"));
    tabs->addTab(events_, tr("Events"));
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(table_);
    split->addWidget(tabs);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    setCentralWidget(split);

    connection_ = new QLabel(this);
    connection_->setObjectName("connectionState");
    connection_->setWordWrap(true);  // long texts wrap instead of being cut at the edge
    statusBar()->addWidget(connection_, 1);
    // Beside the connection state, not a status-bar message, which would hide that state.
    watchListNotice_ = new QLabel(this);
    watchListNotice_->setObjectName("watchListNotice");
    watchListNotice_->setWordWrap(true);
    statusBar()->addWidget(watchListNotice_, 1);
    showWatchListNotice(storeProblem_);

    buildToolBar();
    connect(table_, &WatchTable::entryEdited, this, &MonitorWindow::onEntryEdited);
    connect(table_, &WatchTable::valueEntered, this, &MonitorWindow::onValueEntered);
    connect(plot_, &PlotView::exportRequested, this, &MonitorWindow::exportPlot);
    connect(events_, &EventLogView::saveRequested, this, &MonitorWindow::saveEvents);

    table_->showRows(rows_, true);
    showConnection();
    resize(900, 640);

    worker_ = std::make_unique<SessionWorker>(api_, resource_.toStdString(), [this](JobResult r) {
        QMetaObject::invokeMethod(
            this, [this, r = std::move(r)]() mutable { onResult(std::move(r)); },
            Qt::QueuedConnection);
    });
    connect(&ticker_, &QTimer::timeout, this, &MonitorWindow::tick);
    ticker_.start(kTickMs);
    tick();
}

MonitorWindow::~MonitorWindow() {
    ticker_.stop();
    worker_.reset();  // joins the thread and closes the session before the members go
}

void MonitorWindow::loadWatch() {
    std::optional<SavedWatch> saved = store_.load(storeKey_, storeProblem_);
    // Lists of earlier versions were kept under the text as typed.
    const std::string typed = resource_.toStdString();
    if (!saved && storeProblem_.empty() && typed != storeKey_) {
        saved = store_.load(typed, storeProblem_);
    }
    keepSavedFile_ = !storeProblem_.empty();
    rows_.clear();
    for (const WatchEntry& entry : saved ? saved->rows : defaultWatchList()) {
        rows_.push_back(WatchRow{nextRowId_++, entry, {}, {}});
    }
    scheduler_.setIntervalMs(saved ? saved->intervalMs : kDefaultIntervalMs);
    if (saved && model_.empty()) {
        model_ = saved->model;
    }
}

void MonitorWindow::showWatchListNotice(const std::string& text) {
    const QString notice = QString::fromStdString(text);
    watchListNotice_->setText(notice);
    watchListNotice_->setToolTip(notice);
    watchListNotice_->setVisible(!notice.isEmpty());
}

void MonitorWindow::setNameProblem(const QString& problem) {
    nameProblem_ = problem;
    showConnection();
}

void MonitorWindow::buildToolBar() {
    QToolBar* bar = addToolBar(tr("Polling"));
    bar->setObjectName("pollBar");
    bar->setMovable(false);
    QAction* add = bar->addAction(tr("Add register"));
    add->setObjectName("addRegister");
    connect(add, &QAction::triggered, this, [this] {
        addRow(WatchEntry{kNewRowRegister, 0, 2, tools::RegisterFormat::Hex, false, false});
    });
    QAction* remove = bar->addAction(tr("Remove register"));
    remove->setObjectName("removeRegister");
    connect(remove, &QAction::triggered, this, [this] { removeRow(table_->currentRow()); });
    bar->addSeparator();
    bar->addWidget(new QLabel(tr(" Poll every "), this));
    interval_ = new QSpinBox(this);
    interval_->setObjectName("pollInterval");
    interval_->setRange(kShortestPollMs, kLongestPollMs);
    interval_->setSingleStep(100);
    interval_->setSuffix(tr(" ms"));
    interval_->setValue(scheduler_.intervalMs());
    connect(interval_, &QSpinBox::valueChanged, this, [this](int ms) {
        scheduler_.setIntervalMs(ms);
        saveWatch(Change::ByUser);
    });
    bar->addWidget(interval_);
    pause_ = bar->addAction(tr("Pause"));
    pause_->setObjectName("pause");
    pause_->setCheckable(true);
    connect(pause_, &QAction::toggled, this, [this](bool paused) {
        scheduler_.setPaused(paused);
        showConnection();
    });
    auto* quit = new QAction(tr("Quit"), this);
    quit->setObjectName("quit");
    // Spelled out: the standard Quit key is empty where the platform theme names none.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);
}

double MonitorWindow::secondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

std::string MonitorWindow::seriesName(const WatchRow& row) const {
    // The row's own id keeps two rows of one register apart, and the same list gives the same
    // names, and so the same colours, in every run.
    return registerIdText(row.entry.regId) +
           (row.entry.channel != 0 ? ":" + std::to_string(row.entry.channel) : std::string()) +
           " #" + std::to_string(row.id);
}

int MonitorWindow::indexOf(int rowId) const {
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        if (rows_[index].id == rowId) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

void MonitorWindow::tick() {
    showWritesInProgress();
    const auto now = std::chrono::steady_clock::now();
    if (!scheduler_.roundDue(now)) {
        return;
    }
    ReadRound round;
    for (const std::size_t index : polledRows(entriesOf(rows_))) {
        round.rows.push_back(RowJob{rows_[index].id, rows_[index].entry});
    }
    scheduler_.roundStarted(now);
    worker_->post(std::move(round));
}

void MonitorWindow::showWritesInProgress() {
    if (writing_.empty()) {
        return;
    }
    // A write that stalls holds the session for the time-out and the library's retries: the
    // row counts the seconds, and the status bar says why the other rows wait.
    const auto now = std::chrono::steady_clock::now();
    const int limit = static_cast<int>(sessionTimeoutMs_ / 1000) + kLibraryRetrySeconds;
    QString registers;
    int longest = 0;
    for (const auto& [rowId, since] : writing_) {
        const int index = indexOf(rowId);
        if (index < 0) {
            continue;
        }
        WatchRow& row = rows_[static_cast<std::size_t>(index)];
        const int seconds =
            static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
        longest = std::max(longest, seconds);
        row.outcome = tr("writing… %1 s (the library gives up after %2 s)")
                          .arg(seconds)
                          .arg(limit)
                          .toStdString();
        table_->showRow(index, row, state_ != Connection::Disconnected);
        registers += (registers.isEmpty() ? "" : ", ") +
                     QString::fromStdString(registerIdText(row.entry.regId));
    }
    if (longest >= 1) {
        statusBar()->showMessage(
            tr("Writing %1 for %2 s of at most %3 s; this instrument's other rows wait for it "
               "(one transaction at a time).")
                .arg(registers)
                .arg(longest)
                .arg(limit),
            kTickMs * 4);
    }
}

void MonitorWindow::applyOutcome(const RowOutcome& outcome, bool write) {
    const int index = indexOf(outcome.rowId);
    if (index < 0) {
        return;  // the row was removed meanwhile
    }
    WatchRow& row = rows_[static_cast<std::size_t>(index)];
    row.reading.status = outcome.status;
    if (write) {
        writing_.erase(outcome.rowId);
        row.outcome = outcome.status < 0 ? outcome.statusText : "written " + clockText(outcome.at);
        row.writeOutcome = true;
    } else if (outcome.status < 0) {
        row.outcome = outcome.statusText;
        row.writeOutcome = false;
        plotData_.breakSeries(seriesName(row));  // nothing is known until the next good read
    } else {
        row.reading.value = outcome.value;
        row.reading.readAt = outcome.at;
        if (!row.writeOutcome) {
            row.outcome.clear();
        }
        if (row.entry.plotted) {
            if (const auto number = numericValue(row.entry, row.reading.value)) {
                plotData_.add(seriesName(row), secondsSinceStart(), *number);
            }
        }
    }
}

void MonitorWindow::onResult(JobResult result) {
    if (result.scheduledRound) {
        scheduler_.roundFinished();
    }
    for (const RowOutcome& outcome : result.rows) {
        applyOutcome(outcome, result.write);
    }
    if (result.timeoutMs != 0) {
        sessionTimeoutMs_ = result.timeoutMs;
    }
    if (!result.resource.empty() && storeKey_.empty()) {
        // A logical name resolved: its instrument's list replaces the rows shown so far.
        storeKey_ = result.resource;
        loadWatch();
        table_->showRows(rows_, true);
        const QSignalBlocker quiet(interval_);
        interval_->setValue(scheduler_.intervalMs());
        showWatchListNotice(storeProblem_);
    }
    if (!result.model.empty() && result.model != model_) {
        model_ = result.model;
        saveWatch(Change::Automatic);
    }
    if (result.connection != Connection::Unknown) {
        if (result.connection != Connection::Connected) {
            for (const WatchRow& row : rows_) {
                plotData_.breakSeries(seriesName(row));  // no line across the time away
            }
        }
        state_ = result.connection;
        connectionText_ = result.connectionText;
    }
    for (const LoggedEvent& event : result.events) {
        eventLog_.add(event);
    }
    const bool connected = state_ != Connection::Disconnected;
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        table_->showRow(static_cast<int>(index), rows_[index], connected);
    }
    if (!result.events.empty()) {
        events_->refresh();
    }
    plot_->redraw(secondsSinceStart());
    showConnection();
}

void MonitorWindow::showConnection() {
    QString title = name_.isEmpty() ? resource_ : name_ + " (" + resource_ + ")";
    if (!model_.empty()) {
        title += " – " + QString::fromStdString(model_);
    }
    setWindowTitle(title + " – Gultan");
    QString text;
    switch (state_) {
        case Connection::Unknown:
            text = tr("Opening %1…").arg(resource_);
            break;
        case Connection::Connected:
            text = tr("Connected to %1").arg(resource_);
            break;
        case Connection::Disconnected:
            text = tr("Disconnected: %1 Polling resumes when the instrument is back.")
                       .arg(sentence(connectionText_));
            break;
        case Connection::Missing:
            text = tr("No instrument or logical name \"%1\" exists (%2). ")
                       .arg(resource_, QString::fromStdString(connectionText_)) +
                   (nameProblem_.isEmpty()
                        ? tr("The monitor opens the names of the user's store and of the "
                             "machine store; the scanner lists them.")
                        : nameProblem_);
            break;
    }
    if (scheduler_.paused()) {
        text += tr(" (paused)");
    }
    connection_->setText(text);
}

void MonitorWindow::onEntryEdited(int index, const WatchEntry& entry) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) {
        return;
    }
    WatchRow& row = rows_[static_cast<std::size_t>(index)];
    const bool sameRegister = row.entry.regId == entry.regId && row.entry.channel == entry.channel;
    if (!entry.plotted || !sameRegister) {
        plotData_.removeSeries(seriesName(row));
    }
    if (!sameRegister || row.entry.size != entry.size) {
        row.reading = Reading{};  // the old bytes belong to another register
        row.outcome.clear();
    }
    row.entry = entry;
    table_->showRow(index, row, state_ != Connection::Disconnected);
    saveWatch(Change::ByUser);
}

void MonitorWindow::onValueEntered(int index, const QString& text) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) {
        return;
    }
    WatchRow& row = rows_[static_cast<std::size_t>(index)];
    const bool anyLength = tools::naturalSize(row.entry.format) == 0;
    const auto bytes = tools::parseRegisterValue(text.toStdString(), row.entry.format,
                                                 anyLength ? 0 : row.entry.size);
    if (!bytes) {
        row.outcome = "not written: \"" + text.toStdString() + "\" does not read as " +
                      std::string(tools::registerFormatName(row.entry.format));
        row.writeOutcome = true;  // the refusal stays after the next read, as a write's outcome
        table_->showRow(index, row, state_ != Connection::Disconnected);
        return;
    }
    row.outcome = "writing…";
    writing_[row.id] = std::chrono::steady_clock::now();
    table_->showRow(index, row, state_ != Connection::Disconnected);
    worker_->post(WriteRequest{RowJob{row.id, row.entry}, *bytes});
    // Read it back at once, so that the row shows what the instrument holds now.
    worker_->post(ReadRound{{RowJob{row.id, row.entry}}, false, false});
}

void MonitorWindow::addRow(const WatchEntry& entry) {
    rows_.push_back(WatchRow{nextRowId_++, entry, {}, {}});
    table_->showRows(rows_, state_ != Connection::Disconnected);
    saveWatch(Change::ByUser);
}

void MonitorWindow::removeRow(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) {
        return;
    }
    plotData_.removeSeries(seriesName(rows_[static_cast<std::size_t>(index)]));
    rows_.erase(rows_.begin() + index);
    table_->showRows(rows_, state_ != Connection::Disconnected);
    saveWatch(Change::ByUser);
}

void MonitorWindow::saveWatch(Change change) {
    if (storeKey_.empty()) {
        return;  // the instrument is not known yet: there is no list to write
    }
    if (keepSavedFile_) {
        // The saved list could not be read: the file stays as the user left it until the
        // user changes this window's list.
        if (change == Change::Automatic) {
            return;
        }
        keepSavedFile_ = false;
    }
    SavedWatch watch;
    watch.rows = entriesOf(rows_);
    watch.intervalMs = scheduler_.intervalMs();
    watch.model = model_;
    // A list written replaces one that could not be read: that notice goes.
    std::string problem;
    showWatchListNotice(store_.save(storeKey_, watch, problem) ? std::string() : problem);
}

void MonitorWindow::exportPlot() {
    const QString path = QFileDialog::getSaveFileName(this, tr("Export the plot as CSV"), QString(),
                                                      tr("CSV files (*.csv)"));
    if (!path.isEmpty() && !writeText(path, plotData_.toCsv())) {
        QMessageBox::warning(this, tr("Export CSV"), tr("Cannot write %1.").arg(path));
    }
}

void MonitorWindow::saveEvents() {
    const QString path = QFileDialog::getSaveFileName(this, tr("Save the event log"), QString(),
                                                      tr("Text files (*.txt *.tsv)"));
    if (!path.isEmpty() && !writeText(path, eventLog_.toText())) {
        QMessageBox::warning(this, tr("Save events"), tr("Cannot write %1.").arg(path));
    }
}

void MonitorWindow::closeEvent(QCloseEvent* event) {
    saveWatch(Change::Automatic);
    QMainWindow::closeEvent(event);
}

}  // namespace tarvek::monitor
