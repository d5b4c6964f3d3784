// The end of a test that ran the library on a simulated bus file of its own: what the bus made
// machine-wide goes with the test, so that nothing of it stays in /dev/shm.
#pragma once

#include <cstddef>
#include <filesystem>

namespace tarvek::testing {

// Removes the shared state of the instruments of `busFile` and every named mutex and reply
// mailbox of the library on it: free ones that a program left when it ended without unloading
// the library (_exit, a kill), and abandoned ones of a program killed while holding them. No
// process may use the bus any more. Returns how many objects went.
std::size_t removeSimulatedBusObjects(const std::filesystem::path& busFile);

}  // namespace tarvek::testing
