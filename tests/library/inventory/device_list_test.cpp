// The device-list update over simulated buses: which devices are listed, in which order and
// with which ids, what carriers tell about their modules, and how sessions follow their
// instruments when they leave and come back.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/library/library_fixture.h"

namespace tarvek::testing {
namespace {

using Ids = std::tuple<int32_t, int32_t, int32_t, int32_t>;

class DeviceList : public LibraryFixture {
  protected:
    // Reads every index from 0 to deviceCount()-1 through getDeviceInfo and gives (vendor,
    // product, serial, model) in list order.
    std::vector<Ids> listed() {
        std::vector<Ids> devices;
        for (int32_t i = 0; i < library_->deviceCount(); ++i) {
            // Starts each field at 0, so a field the library leaves unwritten reads as 0.
            int32_t vendor = 0, product = 0, serial = 0, model = 0;
            EXPECT_EQ(library_->getDeviceInfo(i, &vendor, &product, &serial, &model), ZT_SUCCESS);
            devices.emplace_back(vendor, product, serial, model);
        }
        return devices;
    }
};

// Five bus entries give three devices: the 0x1234 vendor entry is left out, "123" is the same
// product and serial as " 00123" and is listed once at its first place, and "abc" parses to serial
// 0.
TEST_F(DeviceList, ListsOurVendorOnlyInScanOrderOnceEachWithParsedSerials) {
    start(R"(instruments:
  - {product: 0x21, serial: " 00123"}
  - {product: 0x21, serial: "abc"}
  - {product: 0x22, serial: "-5", vendor: 0x1234}
  - {product: 0x22, serial: "-5"}
  - {product: 0x21, serial: "123"}
)");
    EXPECT_EQ(listed(), (std::vector<Ids>{
                            {0x5C1B, 0x21, 123, 0}, {0x5C1B, 0x21, 0, 0}, {0x5C1B, 0x22, -5, 0}}));
}

// On an empty bus index 0 is already out of range, so ZT_ERROR_PARAMETER1 comes before any output
// pointer is used.
TEST_F(DeviceList, EmptyBusListsNothingAndRefusesIndexZero) {
    start("instruments: []\n");
    EXPECT_EQ(library_->updateDeviceList(), ZT_SUCCESS);
    EXPECT_EQ(library_->deviceCount(), 0);
    EXPECT_EQ(library_->getDeviceInfo(0, nullptr, nullptr, nullptr, nullptr), ZT_ERROR_PARAMETER1);
}

// -1 taken as unsigned is a huge index and fails as out of range; null output pointers are
// skipped, and a lone serial pointer still gets 7.
TEST_F(DeviceList, GetDeviceInfoTakesIndexAsUnsignedAndSkipsNullPointers) {
    start("instruments:\n  - {product: 0x21, serial: \"7\"}\n");
    EXPECT_EQ(library_->getDeviceInfo(-1, nullptr, nullptr, nullptr, nullptr), ZT_ERROR_PARAMETER1);
    EXPECT_EQ(library_->getDeviceInfo(0, nullptr, nullptr, nullptr, nullptr), ZT_SUCCESS);
    int32_t serial = 99;
    EXPECT_EQ(library_->getDeviceInfo(0, nullptr, nullptr, &serial, nullptr), ZT_SUCCESS);
    EXPECT_EQ(serial, 7);
}

// Modules 4711 and 4712; carrier 100 names 4711 in slot 0 and a device 200 in slot 1, carrier 200
// names 4711 and 4712, and carrier 300, whose register 0x2200 is set to stall, names 4712.
constexpr const char* kCarrierBus = R"(instruments:
  - {product: 0x31, serial: "4711"}
  - {product: 0x32, serial: "4712"}
  - {product: 0x09, serial: "100", slots: {0: 4711, 1: 200}, model_serial: 100}
  - {product: 0x10, serial: "200", slots: {2: 4711, 3: 4712}, model_serial: 200}
  - {product: 0x09, serial: "300", slots: {0: 4712}, model_serial: 300, registers: {"0x2200": stall}}
)";

// Modules get a carrier's model serial as model: 4711 is named by 100 then 200 and gets 200, the
// later block; 4712 gets 200 although 300 comes later, so the stalling carrier adds nothing and is
// not listed.
TEST_F(DeviceList, CarriersNumberTheirModulesLaterBlockWinsCarriersAreNoTargets) {
    start(kCarrierBus);
    EXPECT_EQ(listed(), (std::vector<Ids>{{0x5C1B, 0x31, 4711, 200},
                                          {0x5C1B, 0x32, 4712, 200},
                                          {0x5C1B, 0x09, 100, 100},
                                          {0x5C1B, 0x10, 200, 200}}));
}

// After the change no carrier names 4711, yet it keeps 200, the number it had from the scan
// before.
TEST_F(DeviceList, ModuleNoLongerNamedByACarrierKeepsItsCarrierNumber) {
    start(kCarrierBus);
    changeBus(R"(instruments:
  - {product: 0x31, serial: "4711"}
  - {product: 0x32, serial: "4712"}
  - {product: 0x10, serial: "200", slots: {3: 4712}, model_serial: 200}
)");
    ASSERT_EQ(library_->updateDeviceList(), ZT_SUCCESS);
    EXPECT_EQ(listed(),
              (std::vector<Ids>{
                  {0x5C1B, 0x31, 4711, 200}, {0x5C1B, 0x32, 4712, 200}, {0x5C1B, 0x10, 200, 200}}));
}

constexpr const char* kTwoModules = R"(instruments:
  - {product: 0x21, serial: "1"}
  - {product: 0x21, serial: "2"}
)";
constexpr const char* kSecondOnly = R"(instruments:
  - {product: 0x21, serial: "2"}
)";

// Device 1 leaves and returns: it is appended after device 2 rather than taking its old first
// place.
TEST_F(DeviceList, DeviceThatLeavesIsDroppedAndReturnsAtTheEnd) {
    start(kTwoModules);
    changeBus(kSecondOnly);
    ASSERT_EQ(library_->updateDeviceList(), ZT_SUCCESS);
    EXPECT_EQ(listed(), (std::vector<Ids>{{0x5C1B, 0x21, 2, 0}}));
    changeBus(kTwoModules);
    ASSERT_EQ(library_->updateDeviceList(), ZT_SUCCESS);
    EXPECT_EQ(listed(), (std::vector<Ids>{{0x5C1B, 0x21, 2, 0}, {0x5C1B, 0x21, 1, 0}}));
}

// While the instrument is gone, resolve and closeDevice both give ZT_ERROR_DEVICE_DISCONNECTED and
// the session survives; on return it resolves with userData 42 kept and an open connection.
TEST_F(DeviceList, SessionFollowsItsInstrumentAwayAndBackWithItsAttributes) {
    start(kTwoModules);
    const int32_t handle = open("USB::0x5C1B::0x21::1");
    ASSERT_EQ(library_->changeAttributes(handle, [](SessionAttributes& a) { a.userData = 42; }),
              ZT_SUCCESS);

    changeBus(kSecondOnly);
    ASSERT_EQ(library_->updateDeviceList(), ZT_SUCCESS);
    SessionLink link;
    EXPECT_EQ(library_->resolve(handle, link), ZT_ERROR_DEVICE_DISCONNECTED);
    EXPECT_EQ(library_->closeDevice(handle), ZT_ERROR_DEVICE_DISCONNECTED);

    changeBus(kTwoModules);
    ASSERT_EQ(library_->updateDeviceList(), ZT_SUCCESS);
    ASSERT_EQ(library_->resolve(handle, link), ZT_SUCCESS);
    EXPECT_EQ(link.attributes.userData, 42);
    ASSERT_TRUE(link.usbDevice);
    EXPECT_TRUE(link.usbDevice->isOpen());
    EXPECT_EQ(library_->closeDevice(handle), ZT_SUCCESS);
}

// The prefixed and bare-hex spellings name the same instrument and give two handles that, after an
// update, share one connection, event queue and access mutex; closing one leaves the other's
// connection in place.
TEST_F(DeviceList, SessionsOfOneDeviceShareConnectionQueueAndMutexAcrossUpdates) {
    start(kTwoModules);
    const int32_t first = open("USB::0x5C1B::0x21::2");
    const int32_t second = open("USB::5C1B::21::2");
    ASSERT_NE(first, second);
    ASSERT_EQ(library_->updateDeviceList(), ZT_SUCCESS);
    SessionLink a, b;
    ASSERT_EQ(library_->resolve(first, a), ZT_SUCCESS);
    ASSERT_EQ(library_->resolve(second, b), ZT_SUCCESS);
    EXPECT_EQ(a.usbDevice, b.usbDevice);
    EXPECT_EQ(a.eventQueue, b.eventQueue);
    EXPECT_TRUE(a.accessMutex);
    EXPECT_EQ(a.accessMutex, b.accessMutex);
    EXPECT_EQ(library_->closeDevice(first), ZT_SUCCESS);
    ASSERT_EQ(library_->resolve(second, b), ZT_SUCCESS);
    EXPECT_TRUE(b.usbDevice);
}

// held keeps the link taken before the update, so its connection object is still usable after the
// device is dropped, and a request on it returns a transport failure.
TEST_F(DeviceList, TransferInFlightKeepsItsConnectionWhenAnUpdateDropsTheDevice) {
    start(kTwoModules);
    const int32_t handle = open("USB::0x5C1B::0x21::1");
    SessionLink held;
    ASSERT_EQ(library_->resolve(handle, held), ZT_SUCCESS);
    changeBus(kSecondOnly);
    ASSERT_EQ(library_->updateDeviceList(), ZT_SUCCESS);
    // The connection object is still ours to use; the device itself is gone.
    ASSERT_TRUE(held.usbDevice);
    uint32_t length = 0;
    EXPECT_NE(held.usbDevice->vendorOutRequest({0x35, 1, 0}, nullptr, length),
              transport::TRANSPORT_SUCCESS);
}

}  // namespace
}  // namespace tarvek::testing
