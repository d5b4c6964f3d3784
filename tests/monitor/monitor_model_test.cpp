// Catches faults in the monitor's model: rounds that overlap, ignore pause or an interval out of
// range; values shown or plotted with guessed bytes; a saved watch list that does not come back,
// is half-written, or is overwritten when it could not be read; plot points kept past their
// window or exported out of order; an event filter or count that lies; and a session that does
// not tell a failed read in its row, stays "disconnected" after the instrument came back, opens
// a second session instead of reusing its handle, or leaves its session open at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include "tests/common/fake_instrument.h"
#include "tests/registry/temp_folder.h"
#include "tests/test_names.h"

#include "tools/monitor/model/event_log.h"
#include "tools/monitor/model/instrument_target.h"
#include "tools/monitor/model/plot_data.h"
#include "tools/monitor/model/poll_scheduler.h"
#include "tools/monitor/model/session_worker.h"
#include "tools/monitor/model/watch_store.h"

namespace tarvek::monitor {
namespace {

using namespace std::chrono_literals;
using tools::RegisterFormat;
using tools::testing::FakeInstrument;

using registry::test::TempFolder;

// Every time is an offset from one start, so the test needs no real clock: with a 200 ms interval,
// the first round is due at once, no round is due while one is running, and pausing holds rounds
// back however late they are.
TEST(PollScheduler, RoundsFollowTheIntervalNeverOverlapAndStopWhenPaused) {
    PollScheduler scheduler;
    scheduler.setIntervalMs(200);
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    EXPECT_TRUE(scheduler.roundDue(start));
    scheduler.roundStarted(start);
    EXPECT_FALSE(scheduler.roundDue(start + 500ms)) << "a round is still running";
    scheduler.roundFinished();
    // roundFinished takes no time, so the interval counts from the time given to roundStarted:
    // start + 199 ms is still early and start + 200 ms is due, even though the round ran past 500
    // ms.
    EXPECT_FALSE(scheduler.roundDue(start + 199ms));
    EXPECT_TRUE(scheduler.roundDue(start + 200ms));
    scheduler.setPaused(true);
    EXPECT_FALSE(scheduler.roundDue(start + 10s));
    // A round that became overdue during the pause is due as soon as the pause ends; the clock
    // does not restart at the unpause.
    scheduler.setPaused(false);
    EXPECT_TRUE(scheduler.roundDue(start + 10s));
}

// Values out of range are clamped rather than refused: 5 ms becomes the 100 ms floor and 60000 ms
// becomes the 10000 ms ceiling.
TEST(PollScheduler, IntervalIsKeptBetween100MsAnd10s) {
    PollScheduler scheduler;
    scheduler.setIntervalMs(5);
    EXPECT_EQ(scheduler.intervalMs(), 100);
    scheduler.setIntervalMs(60000);
    EXPECT_EQ(scheduler.intervalMs(), 10000);
}

// A default WatchEntry is polled, so only row 1 is switched off; polledRows returns the indices of
// the rows to read, in list order.
TEST(PollScheduler, OnlyRowsWithPollOnAreRead) {
    std::vector<WatchEntry> rows(3);
    rows[1].polled = false;
    EXPECT_EQ(polledRows(rows), (std::vector<std::size_t>{0, 2}));
}

// `expected` is empty where the bytes must not become a number at all: a value is never padded,
// cut or guessed to fit its format.
struct NumberCase {
    const char* label;
    RegisterFormat format;
    std::vector<uint8_t> bytes;
    std::optional<double> expected;
};

// Makes gtest print a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.label;
}

class Numbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, PlotValueOfTheBytes) {
    const NumberCase& c = GetParam();
    WatchEntry entry;
    entry.format = c.format;
    EXPECT_EQ(numericValue(entry, c.bytes), c.expected);
}

// Bytes are read little-endian: {0x34, 0x12} is 0x1234; {0xFE, 0xFF} as I16 is 0xFFFE, which is
// -2; {1, 0, 0, 1} as U32 is 0x01000001, which is 16777217; {0, 0, 0xC0, 0x3F} as F32 is the bit
// pattern 0x3FC00000, which is 1.5. A U32 given two bytes, Hex given five bytes, and any Text
// value all give no number.
INSTANTIATE_TEST_SUITE_P(
    WatchList, Numbers,
    ::testing::Values(NumberCase{"U16LittleEndian", RegisterFormat::U16, {0x34, 0x12}, 0x1234},
                      NumberCase{"I16Negative", RegisterFormat::I16, {0xFE, 0xFF}, -2},
                      NumberCase{"I8Negative", RegisterFormat::I8, {0x80}, -128},
                      NumberCase{"U32", RegisterFormat::U32, {1, 0, 0, 1}, 16777217.0},
                      NumberCase{"F32", RegisterFormat::F32, {0, 0, 0xC0, 0x3F}, 1.5},
                      NumberCase{"ShortValueIsNoNumber", RegisterFormat::U32, {1, 2}, std::nullopt},
                      NumberCase{"HexAsUnsigned", RegisterFormat::Hex, {0x05, 0x01}, 0x0105},
                      NumberCase{
                          "LongHexIsNoNumber", RegisterFormat::Hex, {1, 2, 3, 4, 5}, std::nullopt},
                      NumberCase{"TextIsNoNumber", RegisterFormat::Text, {'4', '2'}, std::nullopt}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(WatchList, StatusLineNamesTheStatusAndItsText) {
    EXPECT_EQ(statusLine(ZT_ERROR_TIMEOUT, "Timeout."), "ZT_ERROR_TIMEOUT: Timeout.");
    // A status of 4 gives an empty line, so the row shows no status text for it.
    EXPECT_EQ(statusLine(4, "ignored"), "");
    // The library's one status for a failed transfer and for a lock abandoned by a program
    // that ended: the row says what the second means.
    EXPECT_EQ(statusLine(ZT_ERROR_SYSTEM_ERROR, "Unknown system error."),
              "ZT_ERROR_SYSTEM_ERROR: Unknown system error. — if a program ended while it held "
              "the instrument's access lock (killed, or crashed), the lock was abandoned: this "
              "one call failed for it and the next call goes on; otherwise the transfer failed "
              "or the instrument refused the request");
    // A status the library does not name is shown as 0x and eight upper-case hex digits, followed
    // by its text.
    EXPECT_EQ(statusLine(static_cast<ZtStatus>(0xBFFF7777u), "?"), "0xBFFF7777: ?");
    Reading none;
    EXPECT_EQ(displayValue(WatchEntry{}, none), "") << "no value before the first read";
}

TEST(WatchStore, ListComesBackPerResource) {
    TempFolder folder;
    WatchStore store(folder.path() / "gultan");
    SavedWatch watch;
    // The aggregate fields run register, channel, size, format and then two flags; the rows differ
    // in every field, so a field dropped or swapped when saving fails the comparison.
    watch.rows = {WatchEntry{0x0300, 1, 4, RegisterFormat::U32, true, true},
                  WatchEntry{0x0011, 0, 16, RegisterFormat::Text, false, false}};
    watch.intervalMs = 250;
    watch.model = "Demo Generator DG-31";
    std::string problem;
    ASSERT_TRUE(store.save("USB::0x5C1B::0x0031::004712", watch, problem)) << problem;
    const auto loaded = store.load("USB::0x5C1B::0x0031::004712", problem);
    ASSERT_TRUE(loaded) << problem;
    EXPECT_EQ(loaded->rows, watch.rows);
    EXPECT_EQ(loaded->intervalMs, 250);
    EXPECT_EQ(loaded->model, "Demo Generator DG-31");
    // A resource with no saved list loads nothing and leaves `problem` empty: a missing file is
    // not an error, which lets the caller fall back to a default list.
    EXPECT_FALSE(store.load("USB::0x5C1B::0x0021::004711", problem)) << "another resource";
    EXPECT_EQ(problem, "");
    // Nothing but the list itself is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path() / "gultan"),
                            std::filesystem::directory_iterator{}),
              1);
}

TEST(WatchStore, UnreadableFileIsReportedAndKept) {
    TempFolder folder;
    WatchStore store(folder.path());
    const auto file = store.fileFor("Bench");
    // The temporary stream is flushed and closed at the end of this statement, so the cut-off JSON
    // is fully on disk before load reads it.
    std::ofstream(file) << "{ \"rows\": [ { \"register\": ";
    std::string problem;
    EXPECT_FALSE(store.load("Bench", problem));
    // The problem text names the file's full path, and the check after it shows that a failed load
    // leaves the file exactly as it was.
    EXPECT_NE(problem.find(file.string()), std::string::npos) << problem;
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "{ \"rows\": [ { \"register\": ");
}

// A saved size of -1 aborted the program at its first poll and a huge one was allocated at
// every poll: a row the monitor cannot poll is refused when the list is read, with its field.
struct BadRowCase {
    const char* label;
    const char* row;
    const char* named;  // in the problem text
};

void PrintTo(const BadRowCase& c, std::ostream* os) {
    *os << c.label;
}

class BadSavedRow : public ::testing::TestWithParam<BadRowCase> {};

// Each bad row is wrapped in a list of its own, so only that row can cause the refusal; the
// problem must name the offending field, and the file must keep every byte.
TEST_P(BadSavedRow, IsRefusedWithItsFieldAndTheFileKept) {
    TempFolder folder;
    WatchStore store(folder.path());
    const auto file = store.fileFor("Bench");
    const std::string text = std::string("{\"rows\": [") + GetParam().row + "]}";
    std::ofstream(file) << text;
    std::string problem;
    EXPECT_FALSE(store.load("Bench", problem));
    EXPECT_NE(problem.find(GetParam().named), std::string::npos) << problem;
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

// Sizes of -1 and 0, a size of 4000000000 (beyond a signed 32-bit int), a size written as text, a
// register "0x1g" that is not hex, a register of 99999999999, and a channel given as text are each
// refused. An unknown format is named by its value "f64", not by its field name.
INSTANTIATE_TEST_SUITE_P(
    WatchStore, BadSavedRow,
    ::testing::Values(BadRowCase{"NegativeSize", R"({"register": "0x10", "size": -1})", "size"},
                      BadRowCase{"ZeroSize", R"({"register": "0x10", "size": 0})", "size"},
                      BadRowCase{"HugeSize", R"({"register": "0x10", "size": 4000000000})", "size"},
                      BadRowCase{"SizeAsText", R"({"register": "0x10", "size": "4"})", "size"},
                      BadRowCase{"RegisterNotANumber", R"({"register": "0x1g"})", "register"},
                      BadRowCase{"RegisterOutOfRange", R"({"register": 99999999999})", "register"},
                      BadRowCase{"ChannelNotANumber", R"({"register": 16, "channel": "one"})",
                                 "channel"},
                      BadRowCase{"UnknownFormat", R"({"register": 16, "format": "f64"})", "f64"}),
    tarvek::testing::RowName{});

TEST(WatchStore, FileNamesAreSafeAndFolderFollowsXdgConfigHome) {
    // Each ':', '/' and space becomes '_', so a resource or a path-like name stays one file inside
    // the store folder. A name made only of dots, such as "..", gets a leading '_', which gives
    // "_...json".
    EXPECT_EQ(watchFileName("USB::0x5C1B::0x0021::004711"), "USB__0x5C1B__0x0021__004711.json");
    EXPECT_EQ(watchFileName("../../etc/passwd"), ".._.._etc_passwd.json");
    EXPECT_EQ(watchFileName(".."), "_...json");
    EXPECT_EQ(watchFileName("Bench Scope"), "Bench_Scope.json");
    TempFolder folder;
    // setenv changes the whole test process, so the variable is unset again right after the check.
    setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    EXPECT_EQ(watchStoreFolder(), folder.path() / "kestrane" / "gultan");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(PlotData, KeepsTheTimeWindowAndExportsInTimeOrder) {
    // The window is 10 s: each add drops the points of every series that are older than the new
    // time minus the window, so adding at 12.5 drops everything before 2.5.
    PlotData plot(10.0);
    plot.add("0x0300", 1.0, 5);
    plot.add("0x0200", 2.0, 1);
    plot.add("0x0300", 3.0, 6);
    plot.add("0x0300", 12.5, 7);  // drops the points before 2.5
    EXPECT_EQ(plot.points("0x0300").size(), 2u);
    EXPECT_TRUE(plot.points("0x0200").empty());
    // CSV columns are sorted by series name, not by first appearance: 0x0200 comes first although
    // 0x0300 was added first, and it keeps its column with empty cells after its only point was
    // dropped. There is one line per time, and a cell is empty where a series has no point.
    EXPECT_EQ(plot.toCsv(), "seconds,0x0200,0x0300\n3,,6\n12.5,,7\n");
    plot.setWindow(5.0);
    // With the window narrowed to 5 s, pruning at 12.5 keeps only the points from 7.5 on; for
    // 0x0300 that is just the point at 12.5.
    plot.prune(12.5);
    EXPECT_EQ(plot.points("0x0300").size(), 1u);
    plot.removeSeries("0x0300");
    EXPECT_EQ(plot.toCsv(), "seconds,0x0200\n");
}

// The plot drew a line across a disconnection: a break makes the next point start a segment.
TEST(PlotData, BreakStartsANewSegmentAndColoursFollowTheName) {
    PlotData plot(100.0);
    plot.breakSeries("0x0300 #1");  // no series yet: nothing to break
    plot.add("0x0300 #1", 1.0, 5);
    plot.add("0x0300 #1", 2.0, 6);
    plot.breakSeries("0x0300 #1");
    plot.add("0x0300 #1", 9.0, 7);
    plot.add("0x0300 #1", 10.0, 8);
    std::vector<bool> starts;
    for (const PlotPoint& point : plot.points("0x0300 #1")) {
        starts.push_back(point.startsSegment);
    }
    // Only the first point added after a break starts a segment, here the one at 9.0. The break
    // before any point leaves the series' first point unmarked.
    EXPECT_EQ(starts, (std::vector<bool>{false, false, true, false}));
    // Fixed by the name alone (FNV-1a), not by the order of appearance, the run or the build;
    // the two rows of the default list get colours of their own.
    EXPECT_EQ(seriesColourIndex("0x0010 #1", 10), 2u);
    EXPECT_EQ(seriesColourIndex("0x0200 #2", 10), 6u);
}

TEST(EventLog, FilterCountAndText) {
    EventLog log;
    const auto at = std::chrono::system_clock::now();
    // Each event is given as time, id, value and a last field; the expected text below prints that
    // last field as 0x and four hex digits.
    log.add({at, 0x0201, 1, 1});
    log.add({at, 0x0202, -3, 1});
    log.add({at, 0x0201, 2, 4});
    log.setFilter(0x0201);
    EXPECT_EQ(log.shownCount(), 2u);
    EXPECT_EQ(log.total(), 3u);
    const std::string text = log.toText();
    // With the filter on, two events are shown and the text has three lines; the line checked
    // gives the tab-separated layout: time, id, value, and the last field in hex.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_NE(text.find("\t0x0201\t2\t0x0004\n"), std::string::npos) << text;
    log.clear();
    EXPECT_EQ(log.total(), 0u);
    // The filter is cleared before the capacity check, so every stored event also counts as shown.
    log.setFilter(std::nullopt);

    // Adding kMaximumEvents + 5 events with values 0, 1, 2 and so on drops the five oldest, values
    // 0 to 4, so the log stays at its cap and its oldest shown value is 5.
    for (std::size_t i = 0; i < EventLog::kMaximumEvents + 5; ++i) {
        log.add({at, 1, static_cast<int32_t>(i), 0});
    }
    EXPECT_EQ(log.total(), EventLog::kMaximumEvents);
    ASSERT_EQ(log.shownCount(), EventLog::kMaximumEvents);
    EXPECT_EQ(log.shown().front().value, 5) << "the oldest go first";
}

TEST(EventLog, FilterTextReadsIdsOnly) {
    // The filter starts at 9 so the test can tell whether a parse left the filter alone.
    std::optional<uint16_t> filter = 9;
    EXPECT_TRUE(parseEventFilter("0x0201", filter));
    EXPECT_EQ(filter, 0x0201);
    EXPECT_TRUE(parseEventFilter(" 513 ", filter));
    EXPECT_EQ(filter, 513);
    // Empty text is accepted and clears the filter, meaning all events are shown.
    EXPECT_TRUE(parseEventFilter("", filter));
    EXPECT_EQ(filter, std::nullopt);
    filter = 9;
    // 0x10000 is 65536, one past the 16-bit id range; "-1", trailing garbage and non-numbers are
    // refused as well. Every refusal returns false and leaves the filter at 9.
    for (const char* bad : {"0x10000", "-1", "12ab", "x"}) {
        EXPECT_FALSE(parseEventFilter(bad, filter)) << bad;
        EXPECT_EQ(filter, 9) << bad;
    }
}

// Builds a read round in the given register order, with row ids 1, 2, 3 and so on; each row reads
// 2 bytes as Hex on channel 0, so results can be matched to rows by position.
ReadRound roundOf(std::initializer_list<int32_t> registers) {
    ReadRound round;
    int id = 1;
    for (const int32_t regId : registers) {
        round.rows.push_back(
            RowJob{id++, WatchEntry{regId, 0, 2, RegisterFormat::Hex, true, false}});
    }
    return round;
}

// Register 0x200 holds three bytes but the row's size is 2, so only {5, 0} comes back. The
// timed-out read of 0x99 marks only its own row, with "name: text" in the statusLine form; the
// rows on either side are still read, and a timeout does not mark the connection lost.
TEST(MonitorSession, FailedReadTellsItsStatusInItsRowAndOthersGoOn) {
    FakeInstrument api;
    api.setRegister(0x10, 0, {1, 0});
    api.setRegister(0x200, 0, {5, 0, 9});
    api.failRead(0x99, ZT_ERROR_TIMEOUT);
    MonitorSession session(api, "USB::0x5C1B::0x0021::004711");
    const JobResult result = session.run(roundOf({0x10, 0x99, 0x200}));
    ASSERT_EQ(result.rows.size(), 3u);
    EXPECT_EQ(result.rows[0].value, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(result.rows[1].status, ZT_ERROR_TIMEOUT);
    EXPECT_EQ(result.rows[1].statusText, "ZT_ERROR_TIMEOUT: Some failure.");
    EXPECT_EQ(result.rows[2].value, (std::vector<uint8_t>{5, 0})) << "at most the row's size";
    EXPECT_EQ(result.connection, Connection::Connected);
    EXPECT_EQ(result.model, "Fake Scope FS-1");
}

// A missing instrument turns the round Disconnected: the row and the connection text both carry
// ZT_ERROR_DEVICE_DISCONNECTED. When the instrument returns, the next round reads again on the
// handle that was opened once.
TEST(MonitorSession, DisconnectAndResumeOnTheSameHandle) {
    FakeInstrument api;
    api.setRegister(0x10, 0, {1, 0});
    MonitorSession session(api, "R");
    EXPECT_EQ(session.run(roundOf({0x10})).connection, Connection::Connected);
    api.setPresent(false);
    const JobResult gone = session.run(roundOf({0x10}));
    EXPECT_EQ(gone.connection, Connection::Disconnected);
    EXPECT_EQ(gone.rows[0].status, ZT_ERROR_DEVICE_DISCONNECTED);
    EXPECT_NE(gone.connectionText.find("ZT_ERROR_DEVICE_DISCONNECTED"), std::string::npos);
    api.setPresent(true);
    const JobResult back = session.run(roundOf({0x10}));
    EXPECT_EQ(back.connection, Connection::Connected);
    EXPECT_EQ(back.rows[0].value, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(api.opens(), 1) << "the same session handle works again";
}

// A session that failed to open tries again at each round: the failed attempt and the successful
// one make two opens. Until one succeeds, every row reports the instrument as disconnected.
TEST(MonitorSession, SessionThatCouldNotOpenIsOpenedAtALaterRound) {
    FakeInstrument api;
    api.setRegister(0x10, 0, {1, 0});
    api.setOpenable(false);
    MonitorSession session(api, "R");
    const JobResult first = session.run(roundOf({0x10}));
    EXPECT_EQ(first.connection, Connection::Disconnected);
    ASSERT_EQ(first.rows.size(), 1u);
    EXPECT_EQ(first.rows[0].status, ZT_ERROR_DEVICE_DISCONNECTED);
    api.setOpenable(true);
    EXPECT_EQ(session.run(roundOf({0x10})).rows[0].value, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(api.opens(), 2);
}

TEST(MonitorSession, EventsAreDrainedAfterTheReadsAndWritesSendTheBytes) {
    FakeInstrument api;
    api.queueEvent({0x0201, 1, 1});
    api.queueEvent({0x0801, -12, 1});
    MonitorSession session(api, "R");
    // An empty round still drains the event queue, and the events come back in the order they were
    // queued.
    const JobResult result = session.run(ReadRound{});
    ASSERT_EQ(result.events.size(), 2u);
    EXPECT_EQ(result.events[1].id, 0x0801);
    EXPECT_EQ(result.events[1].value, -12);

    api.setWriteResult(ZT_ERROR_NOT_ACKNOWLEDGED);
    // The bytes {0xE8, 0x03, 0, 0} are 1000 as a little-endian U32. They are passed to the
    // instrument unchanged with the row's register and channel, and the refused write's status
    // comes back in the row that carries the request's row id, 4.
    const JobResult written = session.run(
        WriteRequest{RowJob{4, WatchEntry{0x300, 2, 4, RegisterFormat::U32}}, {0xE8, 0x03, 0, 0}});
    ASSERT_EQ(api.writes().size(), 1u);
    EXPECT_EQ(api.writes()[0].regId, 0x300);
    EXPECT_EQ(api.writes()[0].channel, 2);
    EXPECT_EQ(api.writes()[0].bytes, (std::vector<uint8_t>{0xE8, 0x03, 0, 0}));
    EXPECT_EQ(written.rows[0].rowId, 4);
    EXPECT_EQ(written.rows[0].statusText.rfind("ZT_ERROR_NOT_ACKNOWLEDGED", 0), 0u);
}

TEST(SessionWorker, RunsJobsInOrderOffTheCallersThreadAndClosesTheSession) {
    FakeInstrument api;
    api.setRegister(0x10, 0, {1});
    api.setRegister(0x20, 0, {2});
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<JobResult> results;
    std::vector<std::thread::id> threads;
    {
        // The callback runs on the worker's thread, so it records the thread id and result under
        // the mutex and wakes the test thread waiting below.
        SessionWorker worker(api, "R", [&](JobResult result) {
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
            results.push_back(std::move(result));
            arrived.notify_all();
        });
        worker.post(roundOf({0x10}));
        worker.post(roundOf({0x20}));
        // Declared after the worker, the lock is released before the worker's destructor runs at
        // the end of the block; the checks after the block depend on that destructor having closed
        // the session.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return results.size() == 2; }));
    }
    EXPECT_EQ(results[0].rows[0].value, (std::vector<uint8_t>{1}));
    EXPECT_EQ(results[1].rows[0].value, (std::vector<uint8_t>{2}));
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(api.readOrder(), (std::vector<int32_t>{0x10, 0x20}));
    // Two rounds share one session: it is closed once, when the worker is destroyed, not after
    // each job.
    EXPECT_EQ(api.closes(), 1);
}

// `Gultan -r Zeta` for a personal name said that the name did not exist, and a machine store
// that was a folder, a FIFO or a broken file was never named: the name only seemed missing.
struct TargetCase {
    const char* label;
    const char* typed;
    const char* machine;  // the machine hive's text; "folder" and "fifo" put those in its place
    const char* resource;
    const char* name;
    const char* problem;  // a part of the problem text; empty: none
};

constexpr const char* kUserHive =
    "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Kestrane\\Tarvek\\Zeta]\n"
    "\"ModuleResource\"=\"USB::0x5C1B::0x0021::004711\"\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Kestrane\\Tarvek\\Both]\n"
    "\"ModuleResource\"=\"USB::0x5C1B::0x0031::000001\"\n";
constexpr const char* kMachineHive =
    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek\\BenchScope]\n"
    "\"ModuleResource\"=\"USB::0x5C1B::0x0021::004711\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek\\Both]\n"
    "\"ModuleResource\"=\"USB::0x5C1B::0x0051::000002\"\n";

class ResolveTarget : public ::testing::TestWithParam<TargetCase> {};

// The machine store is a text file, or a folder or FIFO made in its place, next to a fixed user
// store. resolveTarget must return the expected resource and name, and any store problem must
// quote both its cause and the machine store's path.
TEST_P(ResolveTarget, UserStoreFirstThenMachineStoreAndItsProblemNamed) {
    const TargetCase& c = GetParam();
    TempFolder folder;
    const auto machine = folder.path() / "machine.reg";
    const auto user = folder.path() / "user.reg";
    std::ofstream(user) << kUserHive;
    if (std::string(c.machine) == "folder") {
        std::filesystem::create_directory(machine);
    } else if (std::string(c.machine) == "fifo") {
        // Opening a FIFO for reading blocks until a writer appears, so this case expects it to be
        // reported as a FIFO by the problem text below.
        ASSERT_EQ(mkfifo(machine.c_str(), 0600), 0);
    } else {
        std::ofstream(machine) << c.machine;
    }
    registry::Registry registry(machine, user);
    // Keeps store problems off the test's output; they are checked through storeProblem instead.
    registry.reportProblemsOnStandardError(false);
    const InstrumentTarget target = resolveTarget(registry, c.typed);
    EXPECT_EQ(target.resource, c.resource);
    EXPECT_EQ(target.name, c.name);
    if (*c.problem == '\0') {
        EXPECT_EQ(target.storeProblem, "");
    } else {
        EXPECT_NE(target.storeProblem.find(c.problem), std::string::npos) << target.storeProblem;
        EXPECT_NE(target.storeProblem.find(machine.string()), std::string::npos)
            << target.storeProblem;
    }
}

// A resource string passes through exactly as typed, including its case. Personal names match
// without regard to case, "zeta" finds Zeta, and they win over a machine name of the same
// spelling. A machine-only or unknown name comes back as the resource itself with no name. A name
// found in the user store reports no problem, even when the machine store is a folder.
INSTANTIATE_TEST_SUITE_P(
    Monitor, ResolveTarget,
    ::testing::Values(
        TargetCase{"ResourceString", "USB::0x5c1b::0x21::4711", kMachineHive,
                   "USB::0x5c1b::0x21::4711", "", ""},
        TargetCase{"PersonalName", "zeta", kMachineHive, "USB::0x5C1B::0x0021::004711", "Zeta", ""},
        TargetCase{"PersonalNameBeforeMachineName", "Both", kMachineHive,
                   "USB::0x5C1B::0x0031::000001", "Both", ""},
        TargetCase{"MachineNameForTheLibrary", "BenchScope", kMachineHive, "BenchScope", "", ""},
        TargetCase{"UnknownName", "Nope", kMachineHive, "Nope", "", ""},
        TargetCase{"MachineStoreFolder", "BenchScope", "folder", "BenchScope", "",
                   "is a folder, not a regular file"},
        TargetCase{"MachineStoreFifo", "BenchScope", "fifo", "BenchScope", "",
                   "is a FIFO, not a regular file"},
        TargetCase{"MachineStoreBroken", "BenchScope", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\n",
                   "BenchScope", "", "cannot be parsed: line 3: a key line without closing ]"},
        TargetCase{"PersonalNameDespiteABrokenMachineStore", "Zeta", "folder",
                   "USB::0x5C1B::0x0021::004711", "Zeta", ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace tarvek::monitor
