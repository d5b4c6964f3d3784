// The one translation of libusb's error codes into transport statuses.
#pragma once

#include "library/transport/transport.h"

namespace tarvek::transport::libusb {

// `libusbError` is a libusb_error value (0 or negative); a non-negative value is success.
[[nodiscard]] TransportStatus transportStatusFromLibusb(int libusbError);

// libusb's asynchronous transfers end with a libusb_transfer_status; this gives the
// libusb_error that libusb's own synchronous calls report for it, so that every outcome
// then goes through transportStatusFromLibusb.
[[nodiscard]] int libusbErrorFromTransferStatus(int transferStatus);

}  // namespace tarvek::transport::libusb
