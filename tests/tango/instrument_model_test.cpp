// The instrument device's model over the fake instrument: the state rules, each call's value and
// each call's failure as a client is told it, and a bulk read that waits in slices.
#include "tools/tango/model/instrument_model.h"

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fake_instrument.h"
#include "tools/tango/model/bus_listing.h"

namespace tarvek::tango {
namespace {

using tools::testing::FakeInstrument;
using namespace std::chrono_literals;

// The fake's resource name; the expected failure origins below are built around it, quoted as a
// client sees it.
constexpr const char* kResource = FakeInstrument::kResourceName;

// Every test builds its models on one fake instrument, one set of session locks and the services
// made from them, so a test steers the instrument through fake_ and reads back what the model did
// to it.
class InstrumentModelTest : public ::testing::Test {
  protected:
    // The 300 ms and 20 ms are the bulk read's whole wait and the slice it reads in, as the
    // bulk-read tests below expect.
    InstrumentModelTest()
        : services_{
              fake_, locks_,
              [this] {
                  // The listing is rebuilt from the fake on every call, so a setPresent change
                  // shows up at the model's next observation.
                  return std::make_shared<const std::vector<tools::ResourceId>>(listedIds(fake_));
              },
              300ms, 20ms} {}

    // Faults stand for configuration texts already found bad; any of them, or a bad instrument
    // string, makes the model faulty.
    std::unique_ptr<InstrumentModel> make(std::string instrument = kResource,
                                          std::vector<std::string> faults = {}) {
        return std::make_unique<InstrumentModel>(services_, std::move(instrument),
                                                 std::move(faults));
    }

    FakeInstrument fake_;
    SessionLocks locks_;
    // Declared after fake_ and locks_ because the constructor hands those two to it; moving it
    // above them would hand it members not yet built.
    InstrumentServices services_;
};

TEST_F(InstrumentModelTest, StateFollowsTheListAndTheSession) {
    auto model = make();
    // Nothing is opened before the first observation, so no connection is counted yet.
    EXPECT_EQ(model->connections(), 0u);
    EXPECT_EQ(
        model->observe(),
        (LinkObservation{LinkState::On, "Fake Scope FS-1 USB::0x5C1B::0x21::4711 is connected"}));
    (void)model->observe();
    // A second observation while still connected adds no connection.
    EXPECT_EQ(model->connections(), 1u) << "observations of one connection count it once";

    fake_.setPresent(false);
    const LinkObservation unplugged = model->observe();
    EXPECT_EQ(unplugged.state, LinkState::Unplugged);
    // Only the start is compared because the rest holds the time of the unplug; the unplugged text
    // writes the product with four digits and the serial with six, unlike the connected text.
    EXPECT_EQ(unplugged.status.rfind("USB::0x5C1B::0x0021::004711 is unplugged since 20", 0), 0u)
        << unplugged.status;
    EXPECT_EQ(model->observe(), unplugged) << "the time of the unplug stays";
    EXPECT_EQ(model->connections(), 1u);

    fake_.setPresent(true);
    EXPECT_EQ(model->observe().state, LinkState::On);
    // The replug reuses the session opened at the first observation, so the fake counts one open.
    EXPECT_EQ(fake_.opens(), 1) << "the session is kept across unplug and replug";
    EXPECT_EQ(model->connections(), 2u) << "a replug is a new connection";
}

// The resource is listed but its open fails, so the state is Unplugged and the status names the
// failing status; no connection is counted.
TEST_F(InstrumentModelTest, ListedButNotOpenIsUnknownWithTheStatus) {
    fake_.setOpenable(false);
    fake_.setOpenFailure(ZT_ERROR_SYSTEM_ERROR);
    auto model = make();
    EXPECT_EQ(model->observe(),
              (LinkObservation{LinkState::Unplugged,
                               "USB::0x5C1B::0x0021::004711 is listed but does not open: "
                               "ZT_ERROR_SYSTEM_ERROR"}));
    EXPECT_EQ(model->connections(), 0u);
}

// Each case's status is "Configuration fault:" followed by one line per fault; an empty or
// malformed instrument adds its own line before the given faults, as the second and third case
// show.
TEST_F(InstrumentModelTest, AFaultyConfigurationIsAFaultAndCallsNothing) {
    struct Case {
        std::string instrument;
        std::vector<std::string> faults;
        std::string status;
    };
    const Case cases[] = {
        {kResource,
         {"Registers line \"x\": bad", "ReadMode \"7\": bad"},
         "Configuration fault:\nRegisters line \"x\": bad\nReadMode \"7\": bad"},
        {"", {}, "Configuration fault:\nthe property Instrument is not set"},
        {"USB::0x5C1B::zz::1",
         {"EventPollingMs \"-1\": bad"},
         "Configuration fault:\nInstrument \"USB::0x5C1B::zz::1\" is not a resource string "
         "USB::VENDOR::PRODUCT::SERIAL\nEventPollingMs \"-1\": bad"},
    };
    for (const auto& c : cases) {
        auto model = make(c.instrument, c.faults);
        EXPECT_TRUE(model->faulty());
        EXPECT_EQ(model->observe(), (LinkObservation{LinkState::Fault, c.status}));
        const auto read = model->readRegister(0x300, 0, 2);
        ASSERT_FALSE(read.ok());
        // A faulty model refuses every call with this reason before touching the instrument.
        EXPECT_EQ(read.failure().reason, "ZT_ERROR_INVALID_RESOURCE");
        EXPECT_FALSE(model->nextEvent());
    }
    // None of the three faulty models opened the fake.
    EXPECT_EQ(fake_.opens(), 0);
}

TEST_F(InstrumentModelTest, CallsReturnWhatTheInstrumentHolds) {
    fake_.setRegister(0x300, 1, {0x34, 0x12});
    fake_.setStatusWord(0xBEEF);
    fake_.queueReply(0x40, {1, 2, 3, 4, 5});
    auto model = make();

    // The register holds two bytes, so asking for four returns those two.
    const auto read = model->readRegister(0x300, 1, 4);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), (std::vector<uint8_t>{0x34, 0x12})) << "cut to the byte count";
    EXPECT_TRUE(model->writeRegister(0x500, 0, {0xCD, 0xAB}).ok());
    EXPECT_TRUE(model->sendCommand(0x21).ok());
    EXPECT_TRUE(model->writeData(0x41, {9, 8}).ok());
    const auto word = model->statusWord();
    ASSERT_TRUE(word.ok());
    EXPECT_EQ(word.value(), 0xBEEF);
    EXPECT_EQ(model->resource().value(), kResource);
    EXPECT_EQ(model->model().value(), "Fake Scope FS-1");
    // The 1 is the read mode (the fake's ZT_ATTR_READ_MODE reads 1 afterwards); the lambda is the
    // stop check, and returning false never abandons the read.
    const auto reply = model->readData(0x40, 1, [] { return false; });
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.value(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    ASSERT_EQ(fake_.writes().size(), 1u);
    EXPECT_EQ(fake_.writes()[0].regId, 0x500);
    EXPECT_EQ(fake_.writes()[0].bytes, (std::vector<uint8_t>{0xCD, 0xAB}));
    EXPECT_EQ(fake_.commands(), std::vector<int32_t>{0x21});
    ASSERT_EQ(fake_.dataWrites().size(), 1u);
    EXPECT_EQ(fake_.dataWrites()[0].classId, 0x41);
    EXPECT_EQ(fake_.attribute(ZT_ATTR_READ_MODE), 1) << "the read mode asked for";
    EXPECT_EQ(fake_.attribute(ZT_ATTR_TIMEOUT), 20) << "the bulk session reads in slices";
    // Bulk reads use a session of their own, separate from the one that serves the other calls.
    EXPECT_EQ(fake_.opens(), 2) << "one session for the calls, one for the bulk reads";
}

// Each call's failure: the status's name, the library's text, and the call with its arguments.
TEST_F(InstrumentModelTest, EachCallTellsItsFailure) {
    // Observing first opens the session while the instrument is present; the unplug then makes
    // every call fail with the same disconnection.
    auto model = make();
    ASSERT_EQ(model->observe().state, LinkState::On);
    fake_.setPresent(false);
    // A call that wrongly succeeds yields an empty CallFailure, which differs from the expected
    // one and fails the check.
    const auto failureOf = [](const auto& outcome) {
        return outcome.ok() ? CallFailure{} : outcome.failure();
    };
    // Origins read as the call's name, the quoted resource, then the id in hex and the channel
    // where the call takes them.
    const std::string who = std::string("(\"") + kResource + "\"";
    const std::vector<std::pair<std::function<CallFailure()>, std::string>> cases = {
        {[&] { return failureOf(model->readRegister(0x99, 2, 2)); },
         "ZtGetRegister" + who + ", 0x99, 2)"},
        {[&] { return failureOf(model->writeRegister(0x500, 0, {1})); },
         "ZtSetRegister" + who + ", 0x500, 0)"},
        {[&] { return failureOf(model->sendCommand(0x21)); }, "ZtSendCommand" + who + ", 0x21)"},
        {[&] { return failureOf(model->writeData(0x41, {1})); }, "ZtWriteData" + who + ", 0x41)"},
        {[&] { return failureOf(model->flushEvents()); }, "ZtFlushEventQueue" + who + ")"},
        {[&] { return failureOf(model->statusWord()); }, "ZtGetStatus" + who + ")"},
        {[&] { return failureOf(model->resource()); },
         "ZtGetAttribute" + who + ", ZT_ATTR_RESOURCE_NAME)"},
        {[&] { return failureOf(model->model()); },
         "ZtGetAttribute" + who + ", ZT_ATTR_MODEL_NAME)"},
    };
    for (const auto& [call, origin] : cases) {
        EXPECT_EQ(call(),
                  (CallFailure{"ZT_ERROR_DEVICE_DISCONNECTED", "Device disconnected.", origin}));
    }
}

TEST_F(InstrumentModelTest, FailuresBeforeTheCallAndWithoutAName) {
    fake_.setOpenable(false);
    fake_.setOpenFailure(ZT_ERROR_SYSTEM_ERROR);
    auto model = make();
    const auto unopened = model->sendCommand(1);
    ASSERT_FALSE(unopened.ok());
    EXPECT_EQ(unopened.failure().reason, "ZT_ERROR_SYSTEM_ERROR");
    // A failed open is reported with an origin naming ZtOpenDevice and the call it was opened for.
    EXPECT_EQ(unopened.failure().origin,
              std::string("ZtOpenDevice(\"") + kResource + "\") for ZtSendCommand");

    fake_.setOpenable(true);
    // Both sizes are refused inside the model, so the fake records no register read.
    for (const int32_t size : {-1, 65536}) {
        const auto read = model->readRegister(0x300, 0, size);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.failure().reason, "TARVEK_BAD_ARGUMENT");
    }
    EXPECT_TRUE(fake_.readOrder().empty()) << "a bad size reaches no instrument";

    fake_.failRead(0x300, static_cast<ZtStatus>(0xBFFF7777u));
    const auto odd = model->readRegister(0x300, 0, 2);
    ASSERT_FALSE(odd.ok());
    // A status the library has no name for is shown as its hex value.
    EXPECT_EQ(odd.failure().reason, "0xBFFF7777");
    fake_.setStatusWord(ZT_ERROR_TIMEOUT);
    // A status word that is itself an error code becomes a failure named after it.
    EXPECT_EQ(model->statusWord().failure().reason, "ZT_ERROR_TIMEOUT");
    // Warnings and byte counts are not failures.
    fake_.setWriteResult(ZT_WARN_EVENTS_DISABLED);
    // A warning from the write still counts as success.
    EXPECT_TRUE(model->writeRegister(0x300, 0, {1, 2}).ok());
}

TEST_F(InstrumentModelTest, ABulkReadWithoutReplyWaitsItsTimeInSlices) {
    auto model = make();
    const auto start = std::chrono::steady_clock::now();
    const auto reply = model->readData(0x40, 0, [] { return false; });
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.failure().reason, "ZT_ERROR_TIMEOUT");
    EXPECT_EQ(reply.failure().origin, std::string("ZtReadData(\"") + kResource + "\", 0x40)");
    EXPECT_GE(took, 300ms);
    // 300 ms in 20 ms slices allows 15 reads; asking for at least 5 leaves room for slow runs.
    EXPECT_GE(fake_.dataReads(), 5) << "300 ms in reads of 20 ms";
}

TEST_F(InstrumentModelTest, AWaitingBulkReadHoldsNoLockAndEndsWhenAbandoned) {
    // A wait of 60 s keeps the read from ending by itself within the test, so only the stop check
    // can end it.
    services_.bulkWait = 60s;
    fake_.setRegister(0x300, 0, {1, 0});
    auto model = make();
    std::atomic<bool> stop{false};
    auto waiting = std::async(
        std::launch::async, [&] { return model->readData(0x40, 0, [&] { return stop.load(); }); });
    // Spins until the bulk read has begun its first slice.
    while (fake_.dataReads() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    // Another client's calls are served meanwhile.
    EXPECT_TRUE(model->readRegister(0x300, 0, 2).ok());
    EXPECT_TRUE(model->statusWord().ok());
    EXPECT_EQ(model->observe().state, LinkState::On);

    stop = true;
    // Two seconds is far below the 60 s wait, so a ready result shows the stop check ended the
    // read.
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready) << "ends within a slice";
    const auto reply = waiting.get();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.failure().reason, "TARVEK_STOPPING");
}

TEST_F(InstrumentModelTest, EventsComeInOrderUntilFlushed) {
    auto model = make();
    fake_.queueEvent({1, 10, 100});
    fake_.queueEvent({2, 20, 200});
    fake_.queueEvent({3, 30, 300});
    EXPECT_EQ(model->nextEvent(), (InstrumentEvent{1, 10, 100}));
    EXPECT_EQ(model->nextEvent(), (InstrumentEvent{2, 20, 200}));
    ASSERT_TRUE(model->flushEvents().ok());
    // The flush dropped the third event, so nothing is left.
    EXPECT_EQ(model->nextEvent(), std::nullopt);
    fake_.setPresent(false);
    // With the instrument gone, nextEvent yields nothing.
    EXPECT_EQ(model->nextEvent(), std::nullopt);
}

}  // namespace
}  // namespace tarvek::tango
