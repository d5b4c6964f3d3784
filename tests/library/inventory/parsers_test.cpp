// The parsers of outside input in the inventory: serial-number descriptors from devices,
// carrier blocks, resource strings from callers and the access-mutex name. A wrong parse here
// opens the wrong instrument or none.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/inventory/carrier_scan.h"
#include "library/inventory/device_connection.h"
#include "library/transport/string_descriptor.h"
#include "platform/resource_string.h"
#include "tests/test_names.h"

namespace tarvek {
namespace {

using tarvek::testing::PrintTo;
using tarvek::testing::RowName;

using transport::lowBytesOfDescriptor;
using transport::serialNumberFromDescriptor;

// Builds a string descriptor: length byte 2 + 2 per character plus lengthAdjust, type 3, then each
// character as a unit with a zero high byte, e.g. "12" gives {6, 3, '1', 0, '2', 0}.
std::vector<uint8_t> descriptorOf(const std::string& text, int lengthAdjust = 0) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(2 + 2 * text.size() + lengthAdjust), 3};
    for (char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

struct SerialCase {
    const char* name;
    std::string text;
    int32_t expected;
};

class SerialNumbers : public ::testing::TestWithParam<SerialCase> {};

// The cases follow signed 32-bit decimal conversion: leading white space skipped, an optional
// sign, digits up to the first non-digit, no digits give 0, and values outside the range clamp to
// the int32 limits.
TEST_P(SerialNumbers, ReadLikeASigned32BitDecimalConversion) {
    EXPECT_EQ(serialNumberFromDescriptor(descriptorOf(GetParam().text)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialNumbers,
    ::testing::Values(SerialCase{"leading_zeros", "00123", 123},
                      SerialCase{"leading_space", " 00123", 123},
                      SerialCase{"letters_give_zero", "abc", 0}, SerialCase{"negative", "-5", -5},
                      SerialCase{"plus_sign", "+42", 42},
                      SerialCase{"stops_at_letter", "12ab3", 12}, SerialCase{"empty", "", 0},
                      SerialCase{"above_range_clamps", "99999999999", 2147483647},
                      SerialCase{"below_range_clamps", "-99999999999", -2147483647 - 1},
                      SerialCase{"lowest_exactly", "-2147483648", -2147483647 - 1}),
    RowName());

// descriptorOf("12", 200) claims 206 bytes where 6 arrived, and only those 6 are read; a lone
// length byte or no bytes give 0.
TEST(SerialNumbers, LengthByteLargerThanWhatArrivedIsBoundedByTheBytesReceived) {
    std::vector<uint8_t> bytes = descriptorOf("12", 200);
    EXPECT_EQ(serialNumberFromDescriptor(bytes), 12);
    EXPECT_EQ(serialNumberFromDescriptor(std::vector<uint8_t>{0xFF}), 0);
    EXPECT_EQ(serialNumberFromDescriptor({}), 0);
}

// The bytes become {8, 3, '1', 0, 0x31, 0x01, '2', 0}: the inserted unit has low byte '1' but a
// nonzero high byte, so it ends the number at 1 instead of reading 112.
TEST(SerialNumbers, NonAsciiUnitsEndTheNumber) {
    std::vector<uint8_t> bytes = descriptorOf("12");
    bytes.insert(bytes.begin() + 4, {0x31, 0x01});  // U+0131 after the '1'
    bytes[0] = static_cast<uint8_t>(bytes.size());
    EXPECT_EQ(serialNumberFromDescriptor(bytes), 1);
}

// The length byte 10 is larger than the 7 bytes given; units 'A',0 and 0x41,0x01 both give 'A' and
// the odd trailing 'B' is kept, so "AAB"; {4, 3} has no units and gives "".
TEST(ProductText, TakesTheLowByteOfEveryUnitAndCountsAnOddTrailingByte) {
    std::vector<uint8_t> bytes{10, 3, 'A', 0, 0x41, 0x01, 'B'};
    EXPECT_EQ(lowBytesOfDescriptor(bytes), std::string("AAB"));
    EXPECT_EQ(lowBytesOfDescriptor(std::vector<uint8_t>{4, 3}), "");
}

// Offsets as the test sets them: one occupancy byte per slot from 332, four-byte slot serials from
// 382 (slot 3 at 394), model serial at 560, where a lone 0x64 reads as 100.
TEST(CarrierScan, ReadsSlotsSerialsAndModelSerialAtTheirOffsets) {
    std::vector<uint8_t> block(kCarrierScanSize, 0);
    block[332 + 3] = 1;
    const int32_t serial = -2;
    std::memcpy(&block[382 + 4 * 3], &serial, 4);
    block[560] = 0x64;
    const TSZtMScan scan = TSZtMScan::fromAnswer(block);
    EXPECT_TRUE(scan.slotOccupied(3));
    EXPECT_FALSE(scan.slotOccupied(0));
    EXPECT_EQ(scan.slotSerialNumber(3), -2);
    EXPECT_EQ(scan.modelSerialNumber(), 100);
}

// 340 bytes reach the occupancy bytes but neither the serials at 382 nor the model serial at 560,
// so those read 0.
TEST(CarrierScan, ShortAnswerLeavesTheMissingFieldsZero) {
    std::vector<uint8_t> answer(340, 0);
    answer[332] = 1;
    const TSZtMScan scan = TSZtMScan::fromAnswer(answer);
    EXPECT_TRUE(scan.slotOccupied(0));
    EXPECT_EQ(scan.slotSerialNumber(0), 0);
    EXPECT_EQ(scan.modelSerialNumber(), 0);
}

struct ResourceCase {
    const char* name;
    const char* text;
    bool parses;
    uint32_t vendor, product, serial;
};

class ResourceStrings : public ::testing::TestWithParam<ResourceCase> {};

// Accepted: hex ids with or without 0x, white space before numbers, a trailing "::INSTR", serials
// up to 4294967295 or down to int32 min kept as their 32-bit pattern; refused: anything beyond 32
// bits, a negative product, and a literal other than "USB::" at the start.
TEST_P(ResourceStrings, ParseWithFormattedInputRules) {
    const ResourceCase& c = GetParam();
    const auto ids = parseResourceString(c.text);
    ASSERT_EQ(ids.has_value(), c.parses);
    if (ids) {
        EXPECT_EQ(ids->vendorId, c.vendor);
        EXPECT_EQ(ids->productId, c.product);
        EXPECT_EQ(ids->serialNumber, c.serial);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceStrings,
    ::testing::Values(
        ResourceCase{"prefixed_lower", "USB::0x5c1b::0x10::123", true, 0x5C1B, 0x10, 123},
        ResourceCase{"bare_hex", "USB::5C1B::10::123", true, 0x5C1B, 0x10, 123},
        ResourceCase{"white_space_before_numbers", "USB:: 5C1B:: 10:: 123", true, 0x5C1B, 0x10,
                     123},
        ResourceCase{"trailing_instr", "USB::0x5C1B::0x0021::004711::INSTR", true, 0x5C1B, 0x21,
                     4711},
        ResourceCase{"unsigned_serial", "USB::5C1B::10::4294967295", true, 0x5C1B, 0x10,
                     4294967295u},
        ResourceCase{"negative_serial_of_canonical_form", "USB::0x5C1B::0x10::-5", true, 0x5C1B,
                     0x10, static_cast<uint32_t>(-5)},
        // Numbers that do not fit 32 bits must not wrap onto another instrument.
        ResourceCase{"product_beyond_32_bits", "USB::0x5C1B::0x100000021::4711", false, 0, 0, 0},
        ResourceCase{"vendor_beyond_32_bits", "USB::0x15C1B0000::0x21::4711", false, 0, 0, 0},
        ResourceCase{"serial_beyond_32_bits", "USB::0x5C1B::0x21::4294967296", false, 0, 0, 0},
        ResourceCase{"serial_below_int32", "USB::0x5C1B::0x21::-2147483649", false, 0, 0, 0},
        ResourceCase{"negative_product", "USB::0x5C1B::-0x21::4711", false, 0, 0, 0},
        ResourceCase{"not_at_start", "MyUSB::Scope", false, 0, 0, 0},
        ResourceCase{"two_numbers", "USB::5C1B::10", false, 0, 0, 0},
        ResourceCase{"space_in_literal", "USB: :5C1B::10::1", false, 0, 0, 0},
        ResourceCase{"lower_literal", "usb::5C1B::10::1", false, 0, 0, 0}),
    RowName());

// Only looks for "USB" anywhere, case-sensitive: "MyUSB::Scope" counts here although
// parseResourceString refuses it.
TEST(ResourceStrings, ContainingUsbAnywhereMakesAResourceString) {
    EXPECT_TRUE(isResourceString("MyUSB::Scope"));
    EXPECT_FALSE(isResourceString("Scope"));
    EXPECT_FALSE(isResourceString("usb::x"));
}

// The serial is shown as signed int32: 3000000000 - 4294967296 gives -1294967296; ids are
// upper-case hex with 0x.
TEST(ResourceStrings, CanonicalFormShowsALargeSerialAsNegative) {
    EXPECT_EQ(canonicalResourceString(0x5C1B, 0x10, 123), "USB::0x5C1B::0x10::123");
    EXPECT_EQ(canonicalResourceString(0x5C1B, 0x10, static_cast<int32_t>(3000000000u)),
              "USB::0x5C1B::0x10::-1294967296");
}

// Product in lower hex without padding, then the serial in decimal padded to 10 characters with
// the sign inside: -5 gives "-000000005", 4711 gives "0000004711", 0 gives ten zeros.
TEST(AccessMutexName, ProductInHexThenSerialPaddedToTenCharacters) {
    EXPECT_EQ(accessMutexName(0x10, -5), "10-000000005");
    EXPECT_EQ(accessMutexName(0x21, 4711), "210000004711");
    EXPECT_EQ(accessMutexName(0xABCD, 0), "abcd0000000000");
}

}  // namespace
}  // namespace tarvek
