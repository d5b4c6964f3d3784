// Resource strings come from users and from the logical-name store: any text must parse or
// fail cleanly, and whatever the library formats must parse back to the same numbers.
// Input: three 32-bit numbers (little-endian) for the formatted forms, then the text.
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "library/inventory/resource_search.h"
#include "platform/resource_string.h"

namespace tarvek::fuzz {
namespace {

bool sameIds(const std::optional<ResourceIds>& parsed, uint32_t vendor, uint32_t product,
             uint32_t serial) {
    return parsed && parsed->vendorId == vendor && parsed->productId == product &&
           parsed->serialNumber == serial;
}

void checkFormattedForms(uint32_t vendor, uint32_t product, uint32_t serial) {
    const auto v = static_cast<int32_t>(vendor);
    const auto p = static_cast<int32_t>(product);
    const auto s = static_cast<int32_t>(serial);
    // The canonical form prints the serial signed; read back unsigned it is the same bits.
    const std::string canonical = canonicalResourceString(v, p, s);
    FUZZ_CHECK(isResourceString(canonical.c_str()));
    FUZZ_CHECK(sameIds(parseResourceString(canonical.c_str()), vendor, product, serial));
    const std::string entry = findListEntry(v, p, s);
    FUZZ_CHECK(sameIds(parseResourceString(entry.c_str()), vendor, product, serial));
}

void checkText(const std::string& text) {
    const bool resource = isResourceString(text.c_str());
    FUZZ_CHECK(resource == (std::strstr(text.c_str(), "USB::") != nullptr));
    const std::optional<ResourceIds> parsed = parseResourceString(text.c_str());
    if (!parsed) {
        return;
    }
    // The literal is matched at the very start: a parsed text always is a resource string.
    FUZZ_CHECK(text.compare(0, 5, "USB::") == 0);
    FUZZ_CHECK(resource);
    const std::string canonical = canonicalResourceString(
        static_cast<int32_t>(parsed->vendorId), static_cast<int32_t>(parsed->productId),
        static_cast<int32_t>(parsed->serialNumber));
    FUZZ_CHECK(sameIds(parseResourceString(canonical.c_str()), parsed->vendorId, parsed->productId,
                       parsed->serialNumber));
}

}  // namespace
}  // namespace tarvek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarvek::fuzz::FuzzInput input(data, size);
    const uint32_t vendor = input.u32();
    const uint32_t product = input.u32();
    const uint32_t serial = input.u32();
    tarvek::fuzz::checkFormattedForms(vendor, product, serial);
    // A C string: the text ends at its first zero byte, as it does for every caller.
    tarvek::fuzz::checkText(input.restText().c_str());
    return 0;
}
