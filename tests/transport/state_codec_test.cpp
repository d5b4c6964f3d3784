// Faults caught here: a snapshot that does not decode to the state it was made of (registers,
// stalls, the file's events and the completions behind them, raw and loopback transfers); a
// journal whose replay on another copy of the state gives another state than the requests
// left, or another size; a garbled snapshot or journal taken for a good one; and completions
// that nobody takes growing the state without bound, or pushing out what a reader is owed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library/transport/transport.h"
#include "simulation/instrument.h"
#include "simulation/state_codec.h"

namespace tarvek::transport::simulated {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t EMPTY_STATE_SIZE = 28;  // five counts and the dropped-completion count

void expectSameState(const InstrumentState& a, const InstrumentState& b) {
    EXPECT_EQ(a.registers, b.registers);
    EXPECT_EQ(a.events, b.events);
    EXPECT_EQ(a.completions, b.completions);
    EXPECT_EQ(a.interruptIn, b.interruptIn);
    EXPECT_EQ(a.bulkIn, b.bulkIn);
    EXPECT_EQ(a.droppedCompletions, b.droppedCompletions);
    EXPECT_EQ(a.size, b.size);
}

EventRecord completion(uint16_t qualifier) {
    return EventRecord{.id = COMPLETION_EVENT_ID, .value = 1, .qualifier = qualifier};
}

// A state as a bus-file entry starts it.
InstrumentState entryState() {
    InstrumentState state;
    state.reset({{{0x10, 0}, RegisterContent{.bytes = {1, 2}}},
                 {{0x11, 2}, RegisterContent{.bytes = {}}},
                 {{0x99, 0}, RegisterContent{.bytes = {}, .stall = true}}},
                {EventRecord{.id = 0x1234, .value = -7, .qualifier = 3}},
                {Bytes{0x0A, 0x00, 0xFF, 0x67}}, {Bytes{4, 0, 1, 0}, Bytes{}});
    return state;
}

struct ChangeCase {
    const char* name;
    std::function<void(InstrumentState&)> changes;
};

// Each case's changes, made on one copy that journals them; the snapshot of the result decodes
// to it, and the journal replayed on a second copy of the starting state gives it too.
const ChangeCase CHANGE_CASES[] = {
    {"nothing", [](InstrumentState&) {}},
    {"a register written anew and one replaced",
     [](InstrumentState& state) {
         state.storeRegister({0x20, 1}, Bytes{9, 8, 7});
         state.storeRegister({0x10, 0}, Bytes(300, 0x55));
     }},
    {"a register of 65535 bytes",
     [](InstrumentState& state) {
         state.storeRegister({0xFFFF, 0xFFFF}, Bytes(65535, 0xA5));
     }},
    {"completions behind the file's event, then some taken",
     [](InstrumentState& state) {
         for (uint16_t id = 0; id < 5; ++id) {
             ASSERT_TRUE(state.queueCompletion(completion(id)));
         }
         state.takeEvents(3);
     }},
    {"more completions than are kept",
     [](InstrumentState& state) {
         for (std::size_t i = 0; i < PENDING_COMPLETION_LIMIT + 40; ++i) {
             ASSERT_TRUE(state.queueCompletion(completion(static_cast<uint16_t>(i))));
         }
     }},
    {"transfers taken and loopback packets queued",
     [](InstrumentState& state) {
         EXPECT_EQ(state.takeInterruptIn(), (Bytes{0x0A, 0x00, 0xFF, 0x67}));
         EXPECT_EQ(state.takeBulkIn(), (Bytes{4, 0, 1, 0}));
         ASSERT_TRUE(state.queueBulkIn({Bytes{6, 0, 2, 0, 'h', 'i'}, Bytes(4096, 3)}));
         EXPECT_EQ(state.takeBulkIn(), Bytes{});
     }},
    {"everything taken",
     [](InstrumentState& state) {
         state.takeEvents(10);
         (void)state.takeInterruptIn();
         (void)state.takeBulkIn();
         (void)state.takeBulkIn();
     }},
};

class StateChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(StateChanges, SnapshotAndJournalBothGiveTheStateTheChangesLeft) {
    InstrumentState changed = entryState();
    Bytes journal;
    changed.journal = &journal;
    GetParam().changes(changed);
    changed.journal = nullptr;

    Bytes snapshot;
    encodeState(changed, snapshot);
    EXPECT_EQ(snapshot.size(), changed.size);
    InstrumentState decoded;
    ASSERT_TRUE(decodeState(snapshot, decoded));
    expectSameState(decoded, changed);

    InstrumentState replayed = entryState();
    ASSERT_TRUE(replayed.apply(journal));
    expectSameState(replayed, changed);
    // The journal holds the changes, not the state: a change costs what it changed.
    EXPECT_LT(journal.size(), 2 * changed.size + 64);
}

INSTANTIATE_TEST_SUITE_P(Cases, StateChanges, ::testing::ValuesIn(CHANGE_CASES),
                         [](const auto& each) {
                             std::string name;
                             for (const char c : std::string(each.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(StateCodec, AnEmptyStateHasItsFixedSizeAndDecodes) {
    InstrumentState state;
    state.reset({}, {}, {}, {});
    Bytes snapshot;
    encodeState(state, snapshot);
    EXPECT_EQ(snapshot.size(), EMPTY_STATE_SIZE);
    InstrumentState decoded = entryState();
    ASSERT_TRUE(decodeState(snapshot, decoded));
    expectSameState(decoded, state);
}

struct GarbleCase {
    const char* name;
    std::function<void(Bytes&)> garble;
};

// A snapshot of the entry state, garbled: every one is refused and leaves the target as it was.
const GarbleCase SNAPSHOT_GARBLES[] = {
    {"cut short", [](Bytes& bytes) { bytes.resize(bytes.size() - 1); }},
    {"a byte too many", [](Bytes& bytes) { bytes.push_back(0); }},
    {"a register count beyond its bytes", [](Bytes& bytes) { bytes[3] = 0x7F; }},
    {"empty", [](Bytes& bytes) { bytes.clear(); }},
};

TEST(StateCodec, AGarbledSnapshotIsRefusedAndChangesNothing) {
    const InstrumentState entry = entryState();
    Bytes good;
    encodeState(entry, good);
    for (const GarbleCase& each : SNAPSHOT_GARBLES) {
        SCOPED_TRACE(each.name);
        Bytes bytes = good;
        each.garble(bytes);
        InstrumentState target;
        target.reset({{{1, 1}, RegisterContent{.bytes = {4}}}}, {}, {}, {});
        const InstrumentState before = target;
        EXPECT_FALSE(decodeState(bytes, target));
        expectSameState(target, before);
    }
}

TEST(StateCodec, AJournalThatDoesNotFitTheStateIsRefused) {
    InstrumentState source = entryState();
    Bytes journal;
    source.journal = &journal;
    source.takeEvents(1);
    (void)source.takeInterruptIn();
    const Bytes good = journal;
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"an unknown change", Bytes{0xEE}},
        {"a change cut short", Bytes(good.begin(), good.begin() + 3)},
        {"a transfer taken from an empty queue",
         [&] {
             Bytes twice = good;
             twice.insert(twice.end(), good.end() - 1, good.end());  // the interrupt take again
             return twice;
         }()},
        {"more events taken than there are",
         [&] {
             Bytes many = good;
             many[1] = 9;  // the count of the first change
             return many;
         }()},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        InstrumentState target = entryState();
        EXPECT_FALSE(target.apply(bytes));
    }
    InstrumentState target = entryState();
    EXPECT_TRUE(target.apply(good));
}

// A program that reads with ZT_ATTR_SKIP_COMPLETION_WAIT leaves a completion record per call.
TEST(PendingCompletions, StayBoundedAndCountedHoweverManyAreLeft) {
    InstrumentConfig config;
    config.product = 0x0021;
    config.serial = "1";
    config.registers[{0x10, 0}] = RegisterContent{.bytes = {1, 2, 3, 4}};
    config.events = {EventRecord{.id = 0x0801, .value = 5, .qualifier = 1}};
    Instrument instrument(config);
    const std::size_t start = instrument.stateSize();
    const SetupPacket read{
        .requestType = 0xC0, .request = VENDOR_REQUEST, .value = 0x10, .index = 0, .length = 4};
    constexpr uint64_t CALLS = 100000;
    for (uint64_t call = 0; call < CALLS; ++call) {
        ASSERT_FALSE(instrument.control(read, {}).stalled);
    }
    EXPECT_EQ(instrument.stateSize(), start + PENDING_COMPLETION_LIMIT * 8);
    EXPECT_EQ(instrument.droppedCompletions(), CALLS - PENDING_COMPLETION_LIMIT);
    Bytes snapshot;
    instrument.encodeState(snapshot);
    EXPECT_EQ(snapshot.size(), instrument.stateSize());

    // The file's event is owed to a reader and stays first; then the kept completions, as many
    // as a poll of 4090 bytes takes (511 records), and the last one in the next poll.
    const InTransfer transfer = instrument.readIn(INTERRUPT_IN_ENDPOINT, 4090);
    ASSERT_EQ(transfer.data.size(), 2U + 8U * 511U);
    EXPECT_EQ(transfer.data[2] | (transfer.data[3] << 8), 0x0801);
    EXPECT_EQ(transfer.data[10] | (transfer.data[11] << 8), COMPLETION_EVENT_ID);
    EXPECT_EQ(instrument.readIn(INTERRUPT_IN_ENDPOINT, 4090).data.size(), 2U + 8U);
    EXPECT_EQ(instrument.readIn(INTERRUPT_IN_ENDPOINT, 4090).data, Bytes{});
    EXPECT_EQ(instrument.stateSize(), start - 8);
}

}  // namespace
}  // namespace tarvek::transport::simulated
