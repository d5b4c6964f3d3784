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
// The register a new row starts with; the Add register action pairs it with channel 0, size 2,
// hex, not polled and not plotted.
constexpr int kNewRowRegister = 0x0000;

// A text of the library ends with a period already; "..." must not become "....".
QString sentence(const std::string& text) {
    // A period is added only when missing: "Timed out" becomes "Timed out.", while "Timed out."
    // stays and an empty text stays empty.
    QString out = QString::fromStdString(text).trimmed();
    if (!out.isEmpty() && !out.endsWith('.')) {
        out += '.';
    }
    return out;
}

// QSaveFile writes to a temporary, and commit replaces the target only if every write succeeded,
// so a failed save leaves an existing file untouched.
bool writeText(const QString& path, const std::string& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(text.data(), static_cast<qint64>(text.size()));
    return file.commit();
}

}  // namespace

// Builds the table, plot and event tabs over the session's data, then the status labels and
// toolbar, shows the loaded rows, and only then starts the worker and the ticker. The worker comes
// last because its callback calls onResult on this window.
MonitorWindow::MonitorWindow(tools::LibraryApi& api, const QString& resource, const QString& name,
                             WatchStore store, QWidget* parent)
    : QMainWindow(parent),
      api_(api),
      resource_(resource),
      name_(name),
      session_(resource.toStdString(), std::move(store), std::chrono::steady_clock::now()) {
    setObjectName("monitorWindow");
    setWindowIcon(monitorIcon());

    table_ = new WatchTable(this);
    plot_ = new PlotView(session_.plotData(), this);
    events_ = new EventLogView(session_.eventLog(), this);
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
    showWatchListNotice();

    buildToolBar();
    connect(table_, &WatchTable::entryEdited, this, &MonitorWindow::onEntryEdited);
    connect(table_, &WatchTable::valueEntered, this, &MonitorWindow::onValueEntered);
    connect(plot_, &PlotView::exportRequested, this, &MonitorWindow::exportPlot);
    connect(events_, &EventLogView::saveRequested, this, &MonitorWindow::saveEvents);

    table_->showRows(session_.rows(), true);
    showConnection();
    resize(900, 640);

    // The queued invokeMethod moves each result into this window's event loop, so onResult runs in
    // the window's thread rather than in the caller of the callback.
    worker_ = std::make_unique<SessionWorker>(api_, resource_.toStdString(), [this](JobResult r) {
        QMetaObject::invokeMethod(
            this, [this, r = std::move(r)]() mutable { onResult(std::move(r)); },
            Qt::QueuedConnection);
    });
    connect(&ticker_, &QTimer::timeout, this, &MonitorWindow::tick);
    ticker_.start(kTickMs);
    // The first tick runs at once instead of kTickMs later.
    tick();
}

MonitorWindow::~MonitorWindow() {
    // The ticker stops first so no tick posts to the worker while it is being destroyed.
    ticker_.stop();
    worker_.reset();  // joins the thread and closes the session before the members go
}

// The label is hidden when the session has no store notice, and its tooltip keeps the whole text
// when it is long; it is called after each change that may affect the saved list.
void MonitorWindow::showWatchListNotice() {
    const QString notice = QString::fromStdString(session_.storeNotice());
    watchListNotice_->setText(notice);
    watchListNotice_->setToolTip(notice);
    watchListNotice_->setVisible(!notice.isEmpty());
}

// A non-empty problem replaces the general hint of the Missing state; an empty one restores that
// hint.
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
    // currentRow() is -1 when no row is current; nothing is redrawn unless session_.removeRow
    // reports a removal.
    connect(remove, &QAction::triggered, this, [this] { removeRow(table_->currentRow()); });
    bar->addSeparator();
    bar->addWidget(new QLabel(tr(" Poll every "), this));
    interval_ = new QSpinBox(this);
    interval_->setObjectName("pollInterval");
    interval_->setRange(kShortestPollMs, kLongestPollMs);
    interval_->setSingleStep(100);
    interval_->setSuffix(tr(" ms"));
    interval_->setValue(session_.scheduler().intervalMs());
    // Each change of the spin box goes to the session, which may change the store notice, so the
    // notice is reshown.
    connect(interval_, &QSpinBox::valueChanged, this, [this](int ms) {
        session_.setIntervalMs(ms);
        showWatchListNotice();
    });
    bar->addWidget(interval_);
    pause_ = bar->addAction(tr("Pause"));
    pause_->setObjectName("pause");
    pause_->setCheckable(true);
    connect(pause_, &QAction::toggled, this, [this](bool paused) {
        session_.setPaused(paused);
        showConnection();
    });
    auto* quit = new QAction(tr("Quit"), this);
    quit->setObjectName("quit");
    // Spelled out: the standard Quit key is empty where the platform theme names none.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // ApplicationShortcut lets Ctrl+Q close this window while another window of the application
    // has focus.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);
}

// Each tick first redraws rows whose writes are waiting, then posts a round only if the session
// says one is due; the user's interval is enforced by dueRound, not by the timer.
void MonitorWindow::tick() {
    showWritesWaiting();
    if (auto round = session_.dueRound(std::chrono::steady_clock::now())) {
        worker_->post(std::move(*round));
    }
}

void MonitorWindow::showWritesWaiting() {
    const auto waiting = session_.writesWaiting(std::chrono::steady_clock::now());
    if (!waiting) {
        return;
    }
    for (const int index : waiting->rowIndexes) {
        table_->showRow(index, session_.rows()[static_cast<std::size_t>(index)],
                        session_.reachable());
    }
    // Waits under a second are not announced. The message lives 200 ms (four ticks) and is reshown
    // on each tick, so it stays while the write waits and goes soon after.
    if (waiting->longestSeconds >= 1) {
        statusBar()->showMessage(
            tr("Writing %1 for %2 s of at most %3 s; this instrument's other rows wait for it "
               "(one transaction at a time).")
                .arg(QString::fromStdString(waiting->registers))
                .arg(waiting->longestSeconds)
                .arg(waiting->giveUpSeconds),
            kTickMs * 4);
    }
}

void MonitorWindow::showRows() {
    for (std::size_t index = 0; index < session_.rows().size(); ++index) {
        table_->showRow(static_cast<int>(index), session_.rows()[index], session_.reachable());
    }
}

// When apply reports true, the whole row set and the interval are redrawn. Rows, notice, plot and
// connection are refreshed after every result, and the event pane only when the result carried
// events.
void MonitorWindow::onResult(JobResult result) {
    if (session_.apply(result, std::chrono::steady_clock::now())) {
        table_->showRows(session_.rows(), true);
        // Blocks valueChanged while the interval is set from the session, so the shown value does
        // not flow back into setIntervalMs as if the user had changed it.
        const QSignalBlocker quiet(interval_);
        interval_->setValue(session_.scheduler().intervalMs());
    }
    showWatchListNotice();
    showRows();
    if (!result.events.empty()) {
        events_->refresh();
    }
    plot_->redraw(session_.secondsSinceStart(std::chrono::steady_clock::now()));
    showConnection();
}

void MonitorWindow::showConnection() {
    // The title reads "name (resource) – model – Gultan", without the name part when no name is
    // set and without the model part when it is empty.
    QString title = name_.isEmpty() ? resource_ : name_ + " (" + resource_ + ")";
    if (!session_.model().empty()) {
        title += " – " + QString::fromStdString(session_.model());
    }
    setWindowTitle(title + " – Gultan");
    QString text;
    switch (session_.connection()) {
        case Connection::Unknown:
            text = tr("Opening %1…").arg(resource_);
            break;
        case Connection::Connected:
            text = tr("Connected to %1").arg(resource_);
            break;
        case Connection::Disconnected:
            // The library's text goes through sentence so it ends with one period before the
            // sentence that follows.
            text = tr("Disconnected: %1 Polling resumes when the instrument is back.")
                       .arg(sentence(session_.connectionText()));
            break;
        case Connection::Missing:
            text = tr("No instrument or logical name \"%1\" exists (%2). ")
                       .arg(resource_, QString::fromStdString(session_.connectionText())) +
                   (nameProblem_.isEmpty()
                        ? tr("The monitor opens the names of the user's store and of the "
                             "machine store; the scanner lists them.")
                        : nameProblem_);
            break;
    }
    // The paused mark is appended whatever the connection state.
    if (session_.scheduler().paused()) {
        text += tr(" (paused)");
    }
    connection_->setText(text);
}

void MonitorWindow::onEntryEdited(int index, const WatchEntry& entry) {
    // Only an edit the session accepts is redrawn.
    if (session_.editRow(index, entry)) {
        table_->showRow(index, session_.rows()[static_cast<std::size_t>(index)],
                        session_.reachable());
        showWatchListNotice();
    }
}

void MonitorWindow::onValueEntered(int index, const QString& text) {
    std::vector<Job> jobs =
        session_.enterValue(index, text.toStdString(), std::chrono::steady_clock::now());
    // The index from the table is checked before the rows are indexed; the jobs are posted
    // whatever the check gives.
    if (index >= 0 && static_cast<std::size_t>(index) < session_.rows().size()) {
        table_->showRow(index, session_.rows()[static_cast<std::size_t>(index)],
                        session_.reachable());
    }
    for (Job& job : jobs) {
        worker_->post(std::move(job));
    }
}

void MonitorWindow::addRow(const WatchEntry& entry) {
    session_.addRow(entry);
    table_->showRows(session_.rows(), session_.reachable());
    showWatchListNotice();
}

void MonitorWindow::removeRow(int index) {
    if (session_.removeRow(index)) {
        table_->showRows(session_.rows(), session_.reachable());
        showWatchListNotice();
    }
}

void MonitorWindow::exportPlot() {
    const QString path = QFileDialog::getSaveFileName(this, tr("Export the plot as CSV"), QString(),
                                                      tr("CSV files (*.csv)"));
    // An empty path means the dialog was cancelled; only a failed write shows a warning.
    if (!path.isEmpty() && !writeText(path, session_.plotData().toCsv())) {
        QMessageBox::warning(this, tr("Export CSV"), tr("Cannot write %1.").arg(path));
    }
}

void MonitorWindow::saveEvents() {
    const QString path = QFileDialog::getSaveFileName(this, tr("Save the event log"), QString(),
                                                      tr("Text files (*.txt *.tsv)"));
    if (!path.isEmpty() && !writeText(path, session_.eventLog().toText())) {
        QMessageBox::warning(this, tr("Save events"), tr("Cannot write %1.").arg(path));
    }
}

void MonitorWindow::closeEvent(QCloseEvent* event) {
    // The list is saved as the window closes, before the base class handles the event.
    session_.save(SaveChange::Automatic);
    QMainWindow::closeEvent(event);
}

}  // namespace tarvek::monitor
