// USB requests per operation on an emulated usbfs device: the library against bare libusb
// (with an event thread and without) and pyusb, side by side. Prints a Markdown table against
// the goals; sharing_benchmarks prints the same rows after its other figures.
//
//   usb_requests_benchmarks [ITERATIONS_PER_OPERATION]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/usb_requests_bench.h"

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                                   std::atoi(argv[1]) < tarvek::bench::kUsbRequestRounds))) {
        std::fprintf(argc == 2 && std::strcmp(argv[1], "--help") == 0 ? stdout : stderr,
                     "usage: usb_requests_benchmarks [ITERATIONS_PER_OPERATION]\n"
                     "ITERATIONS_PER_OPERATION: at least %d (default 300), split into %d "
                     "rounds of every way\n",
                     tarvek::bench::kUsbRequestRounds, tarvek::bench::kUsbRequestRounds);
        return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 300;
    std::printf("| Figure | Measured | Goal | Verdict |\n|---|---|---|---|\n");
    return tarvek::bench::reportUsbRequests(iterations) ? 0 : 1;
}
