// The library in a process of its own doing the USB requests of bench/usb_requests_bench.cpp,
// as a user's program runs it: it links libTarvek64 and includes only its public header.
//
// Started by that benchmark under the usbfs emulation (umockdev's preload, its UMOCKDEV_DIR,
// registry hives in the benchmark's folder), not by hand. Usage:
//   library_requests_child RESOURCE REGISTER CLASS
// Reads one command per line on its standard input and answers each with one line: "ok" (and,
// after a run, the microseconds per operation) or "error TEXT". Commands: "claim" (opens a
// session on RESOURCE, reads replies as they come, time-out 1000 ms), "release" (closes it)
// and "NAME COUNT", which runs operation NAME (write, read, poll, small, large) COUNT times.
// Ends at the end of its input.
#include <tarvek/Tarvek.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int32_t kTimeoutMs = 1000;
constexpr int32_t kSmallData = 60;     // a 64-byte transfer with its 4-byte header
constexpr int32_t kLargeData = 60000;  // 15 packets back with the 8-byte header
constexpr int32_t kReplySize = 65535;

void answer(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::string failure(ZtStatus status) {
    char text[256] = "";
    ZtGetErrorString(status, text, sizeof text - 1);  // a long text is cut, not terminated
    return "error " + std::string(text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: library_requests_child RESOURCE REGISTER CLASS\n"
                     "Started by usb_requests_benchmarks; see its source.\n");
        return 2;
    }
    const std::string resource = argv[1];
    const auto registerId = static_cast<int32_t>(std::atoi(argv[2]));
    const auto dataClass = static_cast<int32_t>(std::atoi(argv[3]));
    int32_t handle = 0;
    bool open = false;
    std::vector<uint8_t> value{1, 2, 3, 4};
    std::vector<uint8_t> small(kSmallData, 0x5A);
    std::vector<uint8_t> large(kLargeData, 0xA5);
    std::vector<uint8_t> reply(kReplySize);
    // Each returns its failing status, or ZT_SUCCESS.
    auto roundTrip = [&](std::vector<uint8_t>& block) {
        const auto size = static_cast<int32_t>(block.size());
        ZtStatus status = ZtWriteData(handle, dataClass, block.data(), size);
        if (status != ZT_SUCCESS) {
            return status;
        }
        status = ZtReadData(handle, dataClass, reply.data(), kReplySize);
        return status == size ? ZT_SUCCESS : (status < 0 ? status : ZT_ERROR_RAW_READ_PROTOCOL);
    };
    const std::map<std::string, std::function<ZtStatus()>> operations{
        {"write", [&] { return ZtSetRegister(handle, registerId, 0, value.data(), 4); }},
        {"read",
         [&] {
             const ZtStatus status = ZtGetRegister(handle, registerId, 0, value.data(), 4);
             return status < 0 ? status : ZT_SUCCESS;
         }},
        {"poll",
         [&] {
             int32_t eventId = 0;
             const ZtStatus status = ZtHandleEvent(handle, &eventId, nullptr, nullptr);
             return status == ZT_ERROR_QUEUE_EMPTY ? ZT_SUCCESS : status;
         }},
        {"small", [&] { return roundTrip(small); }},
        {"large", [&] { return roundTrip(large); }},
    };
    answer("ok");
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        char name[32] = "";
        int count = 0;
        const int words = std::sscanf(line, "%31s %d", name, &count);
        if (words == 1 && std::strcmp(name, "claim") == 0) {
            ZtStatus status = ZtOpenDevice(resource.c_str(), &handle);
            if (status == ZT_SUCCESS) {
                open = true;
                status = ZtSetAttribute(handle, ZT_ATTR_READ_MODE, 1);
            }
            if (status == ZT_SUCCESS) {
                status = ZtSetAttribute(handle, ZT_ATTR_TIMEOUT, kTimeoutMs);
            }
            answer(status == ZT_SUCCESS ? "ok" : failure(status));
        } else if (words == 1 && std::strcmp(name, "release") == 0) {
            const ZtStatus status = open ? ZtCloseDevice(handle) : ZT_ERROR_INVALID_OBJECT;
            open = false;
            answer(status == ZT_SUCCESS ? "ok" : failure(status));
        } else if (const auto operation = operations.find(name);
                   words == 2 && count > 0 && operation != operations.end()) {
            const auto start = std::chrono::steady_clock::now();
            ZtStatus status = ZT_SUCCESS;
            for (int i = 0; i < count && status == ZT_SUCCESS; ++i) {
                status = operation->second();
            }
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count();
            char text[64];
            std::snprintf(text, sizeof text, "ok %.3f", us / count);
            answer(status == ZT_SUCCESS ? text : failure(status));
        } else {
            answer("error unknown command");
        }
    }
    if (open) {
        ZtCloseDevice(handle);
    }
    return 0;
}
