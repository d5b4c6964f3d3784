// Catches a libusb error reaching the library under the wrong transport status: a time-out
// taken for a removal (the library would drop the session), a stall or busy claim taken for
// success, or a new libusb code falling through as anything but a general failure.
#include <gtest/gtest.h>
#include <libusb.h>

#include <ostream>

#include "library/transport/libusb/libusb_status.h"

namespace tarvek::transport::libusb {
namespace {

struct StatusCase {
    const char* name;
    int libusbError;
    TransportStatus expected;
};

// Names the case in test listings instead of a dump of its bytes.
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.name;
}

class LibusbStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(LibusbStatusTest, MapsToTransportStatus) {
    EXPECT_EQ(transportStatusFromLibusb(GetParam().libusbError), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LibusbStatusTest,
    ::testing::Values(StatusCase{"Success", LIBUSB_SUCCESS, TRANSPORT_SUCCESS},
                      StatusCase{"ByteCount", 17, TRANSPORT_SUCCESS},
                      StatusCase{"Timeout", LIBUSB_ERROR_TIMEOUT, TRANSPORT_TIMEOUT},
                      StatusCase{"NoDevice", LIBUSB_ERROR_NO_DEVICE, TRANSPORT_NOT_PRESENT},
                      StatusCase{"NotFound", LIBUSB_ERROR_NOT_FOUND, TRANSPORT_NOT_FOUND},
                      StatusCase{"Pipe", LIBUSB_ERROR_PIPE, TRANSPORT_STALL},
                      StatusCase{"Busy", LIBUSB_ERROR_BUSY, TRANSPORT_PIPE_BOUND},
                      StatusCase{"Io", LIBUSB_ERROR_IO, TRANSPORT_FAILURE},
                      StatusCase{"InvalidParam", LIBUSB_ERROR_INVALID_PARAM, TRANSPORT_FAILURE},
                      StatusCase{"Access", LIBUSB_ERROR_ACCESS, TRANSPORT_FAILURE},
                      StatusCase{"Overflow", LIBUSB_ERROR_OVERFLOW, TRANSPORT_FAILURE},
                      StatusCase{"Interrupted", LIBUSB_ERROR_INTERRUPTED, TRANSPORT_FAILURE},
                      StatusCase{"NoMem", LIBUSB_ERROR_NO_MEM, TRANSPORT_FAILURE},
                      StatusCase{"NotSupported", LIBUSB_ERROR_NOT_SUPPORTED, TRANSPORT_FAILURE},
                      StatusCase{"Other", LIBUSB_ERROR_OTHER, TRANSPORT_FAILURE},
                      StatusCase{"Unknown", -1000, TRANSPORT_FAILURE}),
    [](const auto& param) { return std::string(param.param.name); });

struct TransferCase {
    const char* name;
    libusb_transfer_status transferStatus;
    TransportStatus expected;
};

void PrintTo(const TransferCase& c, std::ostream* out) {
    *out << c.name;
}

class LibusbTransferStatusTest : public ::testing::TestWithParam<TransferCase> {};

// The end of an asynchronous transfer reaches the library through the same table.
TEST_P(LibusbTransferStatusTest, MapsThroughLibusbError) {
    EXPECT_EQ(transportStatusFromLibusb(libusbErrorFromTransferStatus(GetParam().transferStatus)),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LibusbTransferStatusTest,
    ::testing::Values(TransferCase{"Completed", LIBUSB_TRANSFER_COMPLETED, TRANSPORT_SUCCESS},
                      TransferCase{"TimedOut", LIBUSB_TRANSFER_TIMED_OUT, TRANSPORT_TIMEOUT},
                      TransferCase{"Stall", LIBUSB_TRANSFER_STALL, TRANSPORT_STALL},
                      TransferCase{"NoDevice", LIBUSB_TRANSFER_NO_DEVICE, TRANSPORT_NOT_PRESENT},
                      TransferCase{"Overflow", LIBUSB_TRANSFER_OVERFLOW, TRANSPORT_FAILURE},
                      TransferCase{"Cancelled", LIBUSB_TRANSFER_CANCELLED, TRANSPORT_FAILURE},
                      TransferCase{"Error", LIBUSB_TRANSFER_ERROR, TRANSPORT_FAILURE}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tarvek::transport::libusb
