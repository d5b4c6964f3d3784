// String descriptors are device input whose length byte may disagree with what arrived: the
// serial number must read like a C decimal conversion of exactly the characters received
// within that length, the model name (attribute 7) must be the low bytes of what was received
// and never pass the caller's 256 bytes, and a descriptor the simulation builds from a plain
// ASCII text must read back as that text.
// Input: a descriptor (16-bit count, then the bytes), a text (8-bit count, then the text),
// then the device's answers to the model-name read, as fake_port.h describes.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fake_port.h"
#include "fuzz/guarded_buffer.h"
#include "library/transactions/attributes.h"
#include "library/transport/string_descriptor.h"
#include "simulation/descriptors.h"

namespace tarvek::fuzz {
namespace {

constexpr std::size_t kTextAttributeBuffer = 256;
constexpr std::size_t kStringUnitsLimit = 126;
// What attribute 7 promises at most, its zero byte included.
constexpr std::size_t kModelNameLimit = 128;

// The characters of the descriptor as a C string for strtol: a unit that is no 8-bit
// character, or is zero, becomes one that ends the number.
std::string narrowText(std::span<const uint8_t> received) {
    std::string text;
    if (received.size() < 2) {
        return text;
    }
    const std::size_t declared = received[0] < 2 ? 0 : received[0] - 2u;
    const std::size_t units = std::min(declared, received.size() - 2) / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const uint8_t low = received[2 + 2 * i];
        const uint8_t high = received[3 + 2 * i];
        text.push_back(high == 0 && low != 0 ? static_cast<char>(low) : 'x');
    }
    return text;
}

int32_t referenceSerial(const std::string& text) {
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

std::string referenceLowBytes(std::span<const uint8_t> received) {
    std::string text;
    for (std::size_t i = 2; i < received.size(); i += 2) {
        text.push_back(static_cast<char>(received[i]));
    }
    return text;
}

void checkDescriptor(std::span<const uint8_t> received) {
    FUZZ_CHECK(transport::serialNumberFromDescriptor(received) ==
               referenceSerial(narrowText(received)));
    FUZZ_CHECK(transport::lowBytesOfDescriptor(received) == referenceLowBytes(received));
}

void checkBuiltDescriptor(const std::string& text) {
    const std::vector<uint8_t> built = transport::simulated::buildStringDescriptor(text);
    FUZZ_CHECK(built.size() >= 2 && static_cast<std::size_t>(built[0]) == built.size());
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        FUZZ_CHECK(transport::lowBytesOfDescriptor(built) == text.substr(0, kStringUnitsLimit));
        const std::string shown = text.substr(0, kStringUnitsLimit);
        // A zero unit ends the number for both readers; strtol sees it as the terminator.
        FUZZ_CHECK(transport::serialNumberFromDescriptor(built) == referenceSerial(shown));
    }
}

void checkModelName(FuzzInput& input) {
    ScriptedPort port(input);
    GuardedBuffer out(kTextAttributeBuffer);
    const ZtStatus status =
        getAttribute(port, ScriptedPort::kHandle, ZT_ATTR_MODEL_NAME, out.data());
    FUZZ_CHECK(out.guardIntact());
    if (status != ZT_SUCCESS) {
        FUZZ_CHECK(status == ZT_ERROR_DEVICE_DISCONNECTED || status == ZT_ERROR_SYSTEM_ERROR);
        FUZZ_CHECK(out.untouchedFrom(0));
        return;
    }
    const std::string expected = referenceLowBytes(port.device().lastTransfer());
    FUZZ_CHECK(!port.device().lastTransfer().empty());
    FUZZ_CHECK(expected.size() < kModelNameLimit);
    FUZZ_CHECK(std::memcmp(out.data(), expected.data(), expected.size()) == 0);
    FUZZ_CHECK(out.data()[expected.size()] == 0 && out.untouchedFrom(expected.size() + 1));
}

}  // namespace
}  // namespace tarvek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarvek::fuzz::FuzzInput input(data, size);
    tarvek::fuzz::checkDescriptor(input.bytes(input.u16()));
    tarvek::fuzz::checkBuiltDescriptor(input.shortText());
    tarvek::fuzz::checkModelName(input);
    return 0;
}
