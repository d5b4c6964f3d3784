// The one translation of libusb's error codes into transport statuses.
#include "library/transport/libusb/libusb_status.h"

#include <libusb.h>

#include <array>
#include <utility>

namespace tarvek::transport::libusb {

namespace {

// libusb error            -> transport status (anything not listed: general failure)
// LIBUSB_ERROR_TIMEOUT      -> TRANSPORT_TIMEOUT      the transfer was cancelled at expiry
// LIBUSB_ERROR_NO_DEVICE    -> TRANSPORT_NOT_PRESENT  the device was unplugged
// LIBUSB_ERROR_NOT_FOUND    -> TRANSPORT_NOT_FOUND    nothing at that place any more
// LIBUSB_ERROR_PIPE         -> TRANSPORT_STALL        the endpoint answered with a stall
// LIBUSB_ERROR_BUSY         -> TRANSPORT_PIPE_BOUND   another process (or handle) claims it
// The statuses that libusb cannot produce (TRANSPORT_NO_INSTANCE for a number beyond the
// list, TRANSPORT_NO_PIPE for an endpoint that the configuration lacks) are decided by the
// backend before libusb is asked.
constexpr std::array<std::pair<int, TransportStatus>, 5> kStatusTable{{
    {LIBUSB_ERROR_TIMEOUT, TRANSPORT_TIMEOUT},
    {LIBUSB_ERROR_NO_DEVICE, TRANSPORT_NOT_PRESENT},
    {LIBUSB_ERROR_NOT_FOUND, TRANSPORT_NOT_FOUND},
    {LIBUSB_ERROR_PIPE, TRANSPORT_STALL},
    {LIBUSB_ERROR_BUSY, TRANSPORT_PIPE_BOUND},
}};

}  // namespace

TransportStatus transportStatusFromLibusb(int libusbError) {
    if (libusbError >= 0) {
        return TRANSPORT_SUCCESS;
    }
    for (const auto& [error, status] : kStatusTable) {
        if (error == libusbError) {
            return status;
        }
    }
    return TRANSPORT_FAILURE;
}

int libusbErrorFromTransferStatus(int transferStatus) {
    switch (transferStatus) {
        case LIBUSB_TRANSFER_COMPLETED:
            return LIBUSB_SUCCESS;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_STALL:
            return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_OVERFLOW:
            return LIBUSB_ERROR_OVERFLOW;
        default:  // LIBUSB_TRANSFER_ERROR, LIBUSB_TRANSFER_CANCELLED
            return LIBUSB_ERROR_IO;
    }
}

}  // namespace tarvek::transport::libusb
