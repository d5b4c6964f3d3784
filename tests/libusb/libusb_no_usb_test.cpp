// Catches the libusb backend misbehaving on a machine without USB (an empty emulated bus):
// a crash, a list with phantom devices, opens or bindings answered with anything but the
// documented statuses, a thread left behind by change reports, or text on standard output.
#include <gtest/gtest.h>

#include "library/transport/libusb/libusb_bus.h"
#include "tests/libusb/usbfs_testbed.h"

namespace tarvek::transport::libusb {
namespace {

TEST(LibusbNoUsbTest, ListsNothingAndAnswersEveryCallProperly) {
    testing::UsbfsTestbed emptyBus;
    ::testing::internal::CaptureStdout();
    {
        std::shared_ptr<Bus> bus = createLibusbBus();
        ASSERT_NE(bus, nullptr);
        auto list = bus->buildDeviceInterfaceList();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->size(), 0u);

        auto device = bus->createDevice();
        EXPECT_EQ(device->open(0, list.get()), TRANSPORT_NO_INSTANCE);
        EXPECT_EQ(device->open(0, nullptr), TRANSPORT_NO_INSTANCE);
        EXPECT_FALSE(device->isOpen());
        std::array<uint8_t, DEVICE_DESCRIPTOR_SIZE> descriptor{};
        EXPECT_EQ(device->readDeviceDescriptor(descriptor), TRANSPORT_NOT_OPEN);
        uint8_t buffer[4];
        uint32_t length = sizeof buffer;
        EXPECT_EQ(device->vendorInRequest({0x35, 0, 0}, buffer, length), TRANSPORT_NOT_OPEN);
        EXPECT_EQ(device->selectConfiguration(), TRANSPORT_NOT_OPEN);
        std::unique_ptr<PipeBinding> binding;
        EXPECT_EQ(device->bindPipe(BULK_IN_ENDPOINT, binding), TRANSPORT_NOT_OPEN);
        EXPECT_EQ(binding, nullptr);
        device->close();

        bus->startChangeReports([](BusChange) {});
        bus->stopChangeReports();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace tarvek::transport::libusb
