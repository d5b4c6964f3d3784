// Simulated-bus files are written by hand: any text must give instruments or one located
// error, never an exception or a value outside its field's range, and every instrument it
// gives must build descriptors and a carrier block that the library reads back correctly.
// Input: the file's text.
#include <string>

#include "fuzz/fuzz_input.h"
#include "library/inventory/carrier_scan.h"
#include "simulation/bus_file.h"
#include "simulation/descriptors.h"

namespace tarvek::fuzz {
namespace {

namespace sim = transport::simulated;

constexpr std::string_view kFileName = "fuzz.yaml";
constexpr std::size_t kTransferLimit = 65536;
constexpr std::size_t kRegisterLimit = 65535;
constexpr std::size_t kStringDescriptorLimit = 2 + 2 * 126;

bool isHighSurrogate(uint16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(uint16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// bLength matches the size, the text stays within one byte of length, and the UTF-16 is
// well formed: the cut after 126 units never splits a surrogate pair.
void checkStringDescriptor(const std::vector<uint8_t>& descriptor) {
    FUZZ_CHECK(descriptor.size() >= 2 && descriptor.size() <= kStringDescriptorLimit);
    FUZZ_CHECK(descriptor.size() % 2 == 0 &&
               static_cast<std::size_t>(descriptor[0]) == descriptor.size());
    FUZZ_CHECK(descriptor[1] == sim::DESCRIPTOR_TYPE_STRING);
    bool pairOpen = false;
    for (std::size_t i = 2; i < descriptor.size(); i += 2) {
        const auto unit = static_cast<uint16_t>(descriptor[i] | (descriptor[i + 1] << 8));
        FUZZ_CHECK(pairOpen == isLowSurrogate(unit));
        pairOpen = isHighSurrogate(unit);
    }
    FUZZ_CHECK(!pairOpen);
}

void checkInstrument(const sim::InstrumentConfig& config) {
    FUZZ_CHECK(config.bulkHeader == 4 || config.bulkHeader == 8);
    for (const auto& [key, content] : config.registers) {
        FUZZ_CHECK(content.bytes.size() <= kRegisterLimit);
        FUZZ_CHECK(!content.stall || content.bytes.empty());
    }
    for (const auto& transfer : config.interruptIn) {
        FUZZ_CHECK(transfer.size() <= kTransferLimit);
    }
    for (const auto& transfer : config.bulkIn) {
        FUZZ_CHECK(transfer.size() <= kTransferLimit);
    }
    checkStringDescriptor(sim::buildStringDescriptor(config.serial));
    if (config.model) {
        checkStringDescriptor(sim::buildStringDescriptor(*config.model));
    }
    const auto device = sim::buildDeviceDescriptor(config);
    FUZZ_CHECK(static_cast<std::size_t>(device[0]) == device.size());
    const std::vector<uint8_t> configuration = sim::buildConfigurationDescriptor(config);
    FUZZ_CHECK(configuration.size() ==
               static_cast<std::size_t>(configuration[2] | (configuration[3] << 8)));

    FUZZ_CHECK(config.slots.empty() || config.slots.rbegin()->first < sim::CARRIER_SLOT_COUNT);
    const TSZtMScan scan = TSZtMScan::fromAnswer(sim::buildCarrierScan(config));
    FUZZ_CHECK(scan.modelSerialNumber() == config.modelSerial);
    for (int slot = 0; slot < kCarrierSlots; ++slot) {
        const auto found = config.slots.find(static_cast<unsigned>(slot));
        FUZZ_CHECK(scan.slotOccupied(slot) == (found != config.slots.end()));
        FUZZ_CHECK(scan.slotSerialNumber(slot) ==
                   (found != config.slots.end() ? found->second : 0));
    }
}

void checkBusFile(std::string_view text) {
    const sim::BusFile bus = sim::parseBusFile(text, kFileName);
    if (!bus.ok()) {
        FUZZ_CHECK(bus.instruments.empty());
        FUZZ_CHECK(bus.error.starts_with(std::string(kFileName) + ":"));
        return;
    }
    for (const sim::InstrumentConfig& config : bus.instruments) {
        checkInstrument(config);
    }
}

}  // namespace
}  // namespace tarvek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarvek::fuzz::checkBusFile(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
