// tarvek_remove_simulated_bus_objects BUS-FILE: the clean-up step of CTest fixtures whose tests
// run programs on the bus file (some of them ended by a signal), after the last of them.
#include <cstdio>

#include "tests/transport/simulated_bus_cleanup.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUS-FILE\n", argv[0]);
        return 2;
    }
    const std::size_t removed = tarvek::testing::removeSimulatedBusObjects(argv[1]);
    std::printf("%zu object(s) of %s removed\n", removed, argv[1]);
    return 0;
}
