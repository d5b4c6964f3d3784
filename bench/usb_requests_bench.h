// USB requests per operation of the library on an emulated usbfs device, against bare libusb
// and pyusb doing the same job on the same device in the same run.
#pragma once

#include <string>
#include <vector>

namespace tarvek::bench {

// Every way runs its operations in this many rounds, so the iterations per operation are at
// least as many.
constexpr int kUsbRequestRounds = 15;

// One way of doing an operation: per operation, every usbfs request (ioctl), the bus
// transactions among them (control and pipe transfers, halt clears), and the time.
struct WayFigures {
    bool ran = false;
    double requests = 0;
    double transactions = 0;
    double us = 0;
    // The median over the rounds of the library's time over this way's in the same round.
    double libraryRatio = 0;
    double cpuUs = 0;  // CPU time of the calling thread (this process's ways only)
};

struct RequestFigures {
    std::string operation;
    // Ratios of the ways below are the in-process library's time over theirs.
    WayFigures library;  // in this process, as a program loads it: its bus watcher runs
    // The library in a process of its own, away from the emulation's threads in this one, as
    // a user's program runs it: what users get.
    WayFigures libraryOwnProcess;
    WayFigures bareEventThread;  // bare libusb with a thread that handles its events
    WayFigures bare;             // bare libusb, each call handling its own events
    WayFigures pyusb;            // pyusb in a process of its own; not ran when it cannot
    // The library in its own process over bare libusb with an event thread and over pyusb:
    // medians of the ratios of the same rounds.
    double ownProcessRatio = 0;
    double ownProcessPyusbRatio = 0;
};

// Runs each operation `iterations` times every way. Empty when the emulation cannot start or
// an operation fails (told on the standard error).
std::vector<RequestFigures> measureUsbRequests(int iterations);

// Measures and prints the rows of the table against the goals; false when nothing ran.
bool reportUsbRequests(int iterations);

}  // namespace tarvek::bench
