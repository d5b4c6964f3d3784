// Catches faults in the rules of a monitor window, without a widget: a give-up time that is not
// the session's time-out plus the library's retries; writes that do not count their seconds,
// stay "writing" after their answer or are sent for text the format cannot take; an outcome
// that lands in the wrong row, clears a write's outcome at the next read or keeps a failure
// after a good read; plot lines drawn across a failed read or a disconnection; a saved list that
// could not be read replaced by an automatic save, or kept after the user's change; and a list
// kept under the text as typed instead of the instrument's canonical resource string.
#include "tools/monitor/model/watch_session.h"

#include <gtest/gtest.h>

#include "tests/registry/temp_folder.h"
#include "tests/test_names.h"

namespace tarvek::monitor {
namespace {

using namespace std::chrono_literals;
using registry::test::readFile;
using registry::test::TempFolder;
using tarvek::testing::PrintTo;
using tools::RegisterFormat;

constexpr const char* kResource = "USB::0x5C1B::0x0021::004711";
constexpr const char* kCanonical = "USB::0x5C1B::0x21::4711";
const WatchSession::TimePoint kStart = std::chrono::steady_clock::time_point{} + 1h;

// A session on kResource over a store in a folder of its own, with one plotted u16 row
// (index 2, after the two default rows).
struct Bench {
    TempFolder folder;
    WatchStore store{folder.path()};
    WatchSession session{kResource, store, kStart};

    Bench() { session.addRow(WatchEntry{0x0300, 1, 2, RegisterFormat::U16, true, true}); }

    int rowId(int index) const { return session.rows().at(static_cast<std::size_t>(index)).id; }
    const WatchRow& row(int index) const {
        return session.rows().at(static_cast<std::size_t>(index));
    }

    JobResult read(int index, ZtStatus status, std::vector<uint8_t> value = {}) const {
        JobResult result;
        result.scheduledRound = true;
        result.rows.push_back(RowOutcome{rowId(index), status,
                                         status < 0 ? "ZT_ERROR_TIMEOUT: Timeout expired." : "",
                                         std::move(value), Clock::now()});
        return result;
    }
    JobResult write(int index, ZtStatus status) const {
        JobResult result = read(index, status);
        result.write = true;
        result.scheduledRound = false;
        if (status < 0) {
            result.rows[0].statusText = "ZT_ERROR_NOT_ACKNOWLEDGED: Not acknowledged.";
        }
        return result;
    }
    std::string seriesOf(int index) const { return WatchSession::seriesName(row(index)); }
};

struct GiveUpCase {
    const char* label;
    uint32_t reportedTimeoutMs;  // 0: the session has not told its time-out yet
    int giveUpSeconds;
};

class GiveUpTime : public ::testing::TestWithParam<GiveUpCase> {};

// The library retries a write for the session's time-out plus 10 s; a part second is a second
// more, so that the count in the row never passes the time it announces.
TEST_P(GiveUpTime, IsTheSessionsTimeOutPlusTheLibrarysRetries) {
    Bench bench;
    JobResult result;
    result.timeoutMs = GetParam().reportedTimeoutMs;
    bench.session.apply(result, kStart);
    EXPECT_EQ(bench.session.giveUpSeconds(), GetParam().giveUpSeconds);
}

INSTANTIATE_TEST_SUITE_P(WatchSession, GiveUpTime,
                         ::testing::Values(GiveUpCase{"default_until_told", 0, 20},
                                           GiveUpCase{"told_2_s", 2000, 12},
                                           GiveUpCase{"part_second_rounds_up", 2500, 13},
                                           GiveUpCase{"one_ms", 1, 11}),
                         tarvek::testing::RowName{});

TEST(WatchSession, WriteIsSentCountsItsSecondsAndEndsWithItsAnswer) {
    Bench bench;
    const std::vector<Job> jobs = bench.session.enterValue(2, "0x1234", kStart);
    ASSERT_EQ(jobs.size(), 2u);
    const auto& request = std::get<WriteRequest>(jobs[0]);
    EXPECT_EQ(request.row.rowId, bench.rowId(2));
    EXPECT_EQ(request.bytes, (std::vector<uint8_t>{0x34, 0x12}));
    const auto& readBack = std::get<ReadRound>(jobs[1]);
    ASSERT_EQ(readBack.rows.size(), 1u);
    EXPECT_EQ(readBack.rows[0].rowId, bench.rowId(2));
    EXPECT_FALSE(readBack.scheduled) << "a read-back is no poll round";
    EXPECT_FALSE(readBack.events);
    EXPECT_EQ(bench.row(2).outcome, "writing…");

    const auto waiting = bench.session.writesWaiting(kStart + 3500ms);
    ASSERT_TRUE(waiting.has_value());
    EXPECT_EQ(waiting->registers, "0x0300");
    EXPECT_EQ(waiting->longestSeconds, 3);
    EXPECT_EQ(waiting->giveUpSeconds, 20);
    EXPECT_EQ(waiting->rowIndexes, std::vector<int>{2});
    EXPECT_EQ(bench.row(2).outcome, "writing… 3 s (the library gives up after 20 s)");

    bench.session.apply(bench.write(2, ZT_SUCCESS), kStart + 4s);
    EXPECT_TRUE(bench.row(2).outcome.starts_with("written ")) << bench.row(2).outcome;
    EXPECT_FALSE(bench.session.writesWaiting(kStart + 5s).has_value());
}

TEST(WatchSession, WriteOfARemovedRowIsNoLongerCounted) {
    Bench bench;
    ASSERT_EQ(bench.session.enterValue(0, "01 00", kStart).size(), 2u);
    ASSERT_EQ(bench.session.enterValue(2, "7", kStart + 1s).size(), 2u);
    const int removedId = bench.rowId(0);
    ASSERT_TRUE(bench.session.removeRow(0));
    const auto waiting = bench.session.writesWaiting(kStart + 3s);
    ASSERT_TRUE(waiting.has_value());
    EXPECT_EQ(waiting->registers, "0x0300");
    EXPECT_EQ(waiting->rowIndexes, std::vector<int>{1});
    // Its late answer finds no row; the rows that stay keep their ids.
    JobResult late;
    late.write = true;
    late.rows.push_back(RowOutcome{removedId, ZT_SUCCESS, "", {}, Clock::now()});
    bench.session.apply(late, kStart + 4s);
    EXPECT_EQ(bench.row(1).outcome, "writing… 2 s (the library gives up after 20 s)");
    bench.session.addRow(WatchEntry{});
    EXPECT_NE(bench.row(2).id, removedId) << "a new row took the id of a removed one";
}

TEST(WatchSession, TextTheFormatCannotTakeIsRefusedInItsRowAndTheRefusalStays) {
    Bench bench;
    EXPECT_TRUE(bench.session.enterValue(2, "65536", kStart).empty());
    EXPECT_EQ(bench.row(2).outcome, "not written: \"65536\" does not read as u16");
    EXPECT_FALSE(bench.session.writesWaiting(kStart + 2s).has_value());
    bench.session.apply(bench.read(2, 2, {0x05, 0x00}), kStart + 1s);
    EXPECT_EQ(bench.row(2).outcome, "not written: \"65536\" does not read as u16");
    EXPECT_TRUE(bench.session.enterValue(7, "1", kStart).empty()) << "no such row";
}

struct OutcomeCase {
    const char* label;
    bool writeFirst;       // the result before: a write (else a read)
    ZtStatus firstStatus;  // of the result before
    bool writeThen;        // the result taken: a write (else a read)
    ZtStatus thenStatus;   // of the result taken
    const char* outcome;   // the row's outcome after it (its start)
    bool writeOutcome;     // whether the next good read keeps it
    std::string value;     // the value shown
};

class Outcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcomes, LandInTheirRowAndStayAsLongAsTheyHold) {
    const OutcomeCase& c = GetParam();
    Bench bench;
    const auto result = [&](bool write, ZtStatus status) {
        return write ? bench.write(2, status) : bench.read(2, status, {0x05, 0x00});
    };
    bench.session.apply(result(c.writeFirst, c.firstStatus), kStart + 1s);
    bench.session.apply(result(c.writeThen, c.thenStatus), kStart + 2s);
    const WatchRow& row = bench.row(2);
    EXPECT_TRUE(row.outcome.starts_with(c.outcome)) << row.outcome;
    EXPECT_EQ(row.writeOutcome, c.writeOutcome);
    EXPECT_EQ(displayValue(row.entry, row.reading), c.value);
    EXPECT_EQ(bench.row(1).outcome, "") << "another row took the outcome";
}

INSTANTIATE_TEST_SUITE_P(
    WatchSession, Outcomes,
    ::testing::Values(
        OutcomeCase{"good_read_clears_a_failed_read", false, ZT_ERROR_TIMEOUT, false, 2, "", false,
                    "5"},
        OutcomeCase{"good_read_keeps_a_write", true, ZT_SUCCESS, false, 2, "written ", true, "5"},
        OutcomeCase{"good_read_keeps_a_failed_write", true, ZT_ERROR_NOT_ACKNOWLEDGED, false, 2,
                    "ZT_ERROR_NOT_ACKNOWLEDGED", true, "5"},
        OutcomeCase{"failed_read_replaces_a_write", true, ZT_SUCCESS, false, ZT_ERROR_TIMEOUT,
                    "ZT_ERROR_TIMEOUT", false, ""},
        OutcomeCase{"failed_read_keeps_the_last_value", false, 2, false, ZT_ERROR_TIMEOUT,
                    "ZT_ERROR_TIMEOUT", false, "5"},
        OutcomeCase{"failed_write_after_a_read", false, 2, true, ZT_ERROR_NOT_ACKNOWLEDGED,
                    "ZT_ERROR_NOT_ACKNOWLEDGED", true, "5"}),
    tarvek::testing::RowName{});

TEST(WatchSession, PlotLinesBreakAtAFailedReadAndWhileTheInstrumentIsAway) {
    Bench bench;
    bench.session.apply(bench.read(2, 2, {0x05, 0x00}), kStart + 1s);
    bench.session.apply(bench.read(2, ZT_ERROR_TIMEOUT), kStart + 2s);
    bench.session.apply(bench.read(2, 2, {0x06, 0x00}), kStart + 3s);
    JobResult away;
    away.connection = Connection::Disconnected;
    away.connectionText = "The device is disconnected.";
    bench.session.apply(away, kStart + 4s);
    EXPECT_FALSE(bench.session.reachable());
    bench.session.apply(bench.read(2, 2, {0x07, 0x00}), kStart + 5s);

    const auto& points = bench.session.plotData().points(bench.seriesOf(2));
    ASSERT_EQ(points.size(), 3u);
    EXPECT_DOUBLE_EQ(points[0].seconds, 1.0);
    EXPECT_DOUBLE_EQ(points[1].value, 6.0);
    EXPECT_TRUE(points[1].startsSegment) << "a line drawn across the failed read";
    EXPECT_TRUE(points[2].startsSegment) << "a line drawn across the time away";
    EXPECT_EQ(bench.session.plotData().names(), std::vector<std::string>{"0x0300:1 #3"})
        << "only plotted rows have a series";
    ASSERT_TRUE(bench.session.removeRow(2));
    EXPECT_TRUE(bench.session.plotData().names().empty());
}

TEST(WatchSession, RoundsReadThePolledRowsAndWaitForTheLastToEnd) {
    Bench bench;
    bench.session.addRow(WatchEntry{0x0400, 0, 2, RegisterFormat::U16, false, false});
    auto round = bench.session.dueRound(kStart);
    ASSERT_TRUE(round.has_value());
    std::vector<int> ids;
    for (const RowJob& job : round->rows) {
        ids.push_back(job.rowId);
    }
    EXPECT_EQ(ids, (std::vector<int>{bench.rowId(0), bench.rowId(1), bench.rowId(2)}));
    EXPECT_FALSE(bench.session.dueRound(kStart + 10s).has_value()) << "the round still runs";
    bench.session.apply(bench.read(0, 2, {1, 0}), kStart + 1s);
    EXPECT_TRUE(bench.session.dueRound(kStart + 10s).has_value());
}

// A saved list the store could not read: what replaces it, and what leaves it alone.
struct SaveCase {
    const char* label;
    bool brokenFile;
    SaveChange change;  // Automatic: a model text learned; ByUser: a row added
    bool replaced;
};

class SavePolicy : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SavePolicy, AnUnreadableListIsReplacedOnlyByTheUsersChange) {
    const SaveCase& c = GetParam();
    TempFolder folder;
    const WatchStore store(folder.path());
    const auto file = store.fileFor(kCanonical);
    const std::string broken = R"({"rows": [{"register": "0x10", "size": -1}]})";
    if (c.brokenFile) {
        registry::test::writeFile(file, broken);
    }
    WatchSession session(kResource, store, kStart);
    EXPECT_EQ(session.storeNotice().empty(), !c.brokenFile) << session.storeNotice();
    EXPECT_EQ(session.rows().size(), 2u) << "the default rows stand in";
    if (c.change == SaveChange::Automatic) {
        JobResult learned;
        learned.model = "Demo Scope DS-21";
        session.apply(learned, kStart);
    } else {
        session.addRow(WatchEntry{0x0300, 0, 4, RegisterFormat::U32, true, false});
    }
    const std::string after = readFile(file);
    EXPECT_EQ(after != broken, c.replaced) << after;
    EXPECT_EQ(session.storeNotice().empty(), c.replaced) << session.storeNotice();
    if (c.replaced) {
        std::string problem;
        const auto saved = store.load(kCanonical, problem);
        ASSERT_TRUE(saved.has_value()) << problem;
        EXPECT_EQ(saved->rows, entriesOf(session.rows()));
        EXPECT_EQ(saved->model, session.model());
    }
    // Once the user's list is written, automatic saves go through again.
    session.addRow(WatchEntry{});
    session.save(SaveChange::Automatic);
    EXPECT_NE(readFile(file), broken);
}

INSTANTIATE_TEST_SUITE_P(
    WatchSession, SavePolicy,
    ::testing::Values(SaveCase{"broken_kept_by_a_model_learned", true, SaveChange::Automatic,
                               false},
                      SaveCase{"broken_replaced_by_the_user", true, SaveChange::ByUser, true},
                      SaveCase{"none_written_with_the_model", false, SaveChange::Automatic, true},
                      SaveCase{"none_written_by_the_user", false, SaveChange::ByUser, true}),
    tarvek::testing::RowName{});

struct KeyCase {
    const char* label;
    const char* typed;
    const char* keyAtOnce;   // empty: known only from the session
    const char* savedUnder;  // where the list was saved before
};

class StoreKey : public ::testing::TestWithParam<KeyCase> {};

// Every spelling of one instrument finds one list, kept under its canonical resource string.
TEST_P(StoreKey, IsTheCanonicalResourceString) {
    const KeyCase& c = GetParam();
    TempFolder folder;
    const WatchStore store(folder.path());
    std::string problem;
    SavedWatch saved;
    saved.rows = {WatchEntry{0x0300, 1, 4, RegisterFormat::U32, true, true}};
    saved.intervalMs = 1500;
    ASSERT_TRUE(store.save(c.savedUnder, saved, problem)) << problem;

    WatchSession session(c.typed, store, kStart);
    EXPECT_EQ(session.storeKey(), c.keyAtOnce);
    JobResult opened;
    opened.resource = kCanonical;
    opened.connection = Connection::Connected;
    const bool replaced = session.apply(opened, kStart);
    EXPECT_EQ(replaced, std::string(c.keyAtOnce).empty());
    EXPECT_EQ(session.storeKey(), kCanonical);
    EXPECT_EQ(entriesOf(session.rows()), saved.rows);
    EXPECT_EQ(session.scheduler().intervalMs(), 1500);
    session.addRow(WatchEntry{});
    EXPECT_TRUE(std::filesystem::exists(store.fileFor(kCanonical)));
}

INSTANTIATE_TEST_SUITE_P(
    WatchSession, StoreKey,
    ::testing::Values(KeyCase{"resource_string", kResource, kCanonical, kCanonical},
                      KeyCase{"short_lower_case", "USB::0x5c1b::0x21::4711", kCanonical,
                              kCanonical},
                      KeyCase{"logical_name", "Bench Scope", "", kCanonical},
                      KeyCase{"list_of_an_earlier_version_under_the_typed_text", kResource,
                              kCanonical, kResource}),
    tarvek::testing::RowName{});

// Before the name resolves there is no list to write: nothing lands under the name.
TEST(WatchSession, LogicalNameSavesNothingUntilItResolves) {
    TempFolder folder;
    WatchSession session("Bench Scope", WatchStore(folder.path()), kStart);
    EXPECT_TRUE(session.rows().empty());
    session.setIntervalMs(700);
    session.save(SaveChange::Automatic);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace tarvek::monitor
