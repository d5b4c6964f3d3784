// USB requests per operation of the library on an emulated usbfs device, against bare libusb
// doing the same job on the same device in the same run.
#pragma once

#include <string>
#include <vector>

namespace tarvek::bench {

struct RequestFigures {
    std::string operation;
    // Per operation: every usbfs request (ioctl), the bus transactions among them (control
    // and pipe transfers, halt clears), and the time.
    double libraryRequests = 0;
    double libraryTransactions = 0;
    double libraryUs = 0;
    double bareRequests = 0;
    double bareTransactions = 0;
    double bareUs = 0;
};

// Runs each operation `iterations` times both ways. Empty when the emulation cannot start.
std::vector<RequestFigures> measureUsbRequests(int iterations);

}  // namespace tarvek::bench
