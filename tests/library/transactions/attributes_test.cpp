// Catches faults in ZtGetAttribute and ZtSetAttribute: bytes written beyond an attribute's
// width, the wrong width or value, read-only or undefined ids changed, checks out of order,
// and a model name built from the descriptor's own length byte, from bytes that never
// arrived, or reported on a failed read.
#include <gtest/gtest.h>

#include <string>

#include "library/transactions/attributes.h"
#include "tests/library/transactions/scripted_session.h"
#include "tests/test_names.h"

namespace tarvek::testing {
namespace {

using tarvek::testing::PrintTo;

// Filler for every output buffer; a byte past the expected width that still holds it shows the
// call wrote nothing further.
constexpr uint8_t kUntouched = 0xEE;

// One row: its label, the attribute id and the exact bytes a read must produce, numbers in
// little-endian order.
struct GetCase {
    const char* name;
    int32_t attribute;
    Bytes written;
};

class GetAttributeTest : public ::testing::TestWithParam<GetCase> {};

TEST_P(GetAttributeTest, WritesExactlyTheAttributesBytes) {
    const GetCase& c = GetParam();
    ScriptedSession s;
    // Snooze and user data get distinct values so their rows show byte order: 0x11223344 must come
    // back as 44 33 22 11.
    s.port.snooze = 0x0A0B;
    s.attributes().userData = 0x11223344;
    Bytes state(256, kUntouched);
    EXPECT_EQ(getAttribute(s.port, s.handle, c.attribute, state.data()), ZT_SUCCESS);
    EXPECT_EQ(head(state, c.written.size()), c.written);
    // The byte right after the expected width must still be kUntouched, so a 4-byte write of a
    // 2-byte attribute fails here.
    EXPECT_EQ(state[c.written.size()], kUntouched);
}

// Expected bytes of a text attribute including its terminating zero: "Scope" gives 6 bytes.
Bytes text(const std::string& value) {
    Bytes bytes(value.begin(), value.end());
    bytes.push_back(0);
    return bytes;
}

// Numeric attributes are 4 or 2 bytes wide; Timeout reads 10 27 00 00, that is 0x2710 = 10000, and
// the revision text is 18 characters plus its zero, hence 19 bytes.
INSTANTIATE_TEST_SUITE_P(
    Defaults, GetAttributeTest,
    ::testing::Values(
        GetCase{"UserData", 1, {0x44, 0x33, 0x22, 0x11}},
        GetCase{"ResourceName", 2, text("USB::0x5C1B::0x21::4711")},
        GetCase{"Timeout", 3, {0x10, 0x27, 0, 0}}, GetCase{"VendorId", 4, {0x1B, 0x5C, 0, 0}},
        GetCase{"ProductId", 5, {0x21, 0, 0, 0}},
        GetCase{"LibRevisionIs19Bytes", 6, text("Rev 5.0.1, 01/2011")},
        GetCase{"WaitForCompletion", 8, {1, 0}}, GetCase{"CompletionEventId", 9, {0xFF, 0x67}},
        GetCase{"BulkInEndpoint", 10, {0, 0}}, GetCase{"SnoozeTimer", 11, {0x0B, 0x0A, 0, 0}},
        GetCase{"EventHandling", 12, {1, 0}}, GetCase{"CheckAcknowledge", 13, {0, 0}},
        GetCase{"ReadMode", 14, {0, 0}}, GetCase{"SkipCompletionWait", 101, {0, 0}}),
    RowName());

TEST(AttributeTest, UndefinedIdsAreRefusedWithoutWriting) {
    ScriptedSession s;
    // Gaps between defined ids, a negative id and 0x10001, whose low 16 bits are the defined id 1,
    // so an id cut to 16 bits before the check shows up here.
    for (int32_t id : {0, 15, 100, 102, -1, 0x10001}) {
        Bytes state(8, kUntouched);
        EXPECT_EQ(getAttribute(s.port, s.handle, id, state.data()),
                  ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED)
            << id;
        // A refused read must leave all eight bytes as they were.
        EXPECT_EQ(state, Bytes(8, kUntouched));
        EXPECT_EQ(setAttribute(s.port, s.handle, id, 5), ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED) << id;
    }
}

TEST(AttributeTest, ReadOnlyIdsChangeNothing) {
    ScriptedSession s;
    // Held by value, so the comparisons below see any change the refused writes made.
    const SessionLink before = s.port.link(s.handle);
    for (int32_t id : {2, 4, 5, 6, 7, 11}) {
        EXPECT_EQ(setAttribute(s.port, s.handle, id, 0x1234), ZT_ERROR_ATTRIBUTE_READ_ONLY) << id;
    }
    const SessionLink& after = s.port.link(s.handle);
    EXPECT_EQ(after.resourceName, before.resourceName);
    EXPECT_EQ(after.vendorId, before.vendorId);
    EXPECT_EQ(after.productId, before.productId);
    // Id 7 is in the list, yet no string descriptor may be requested, so the index must stay at
    // -1.
    EXPECT_EQ(s.device->stringIndex, -1);
}

TEST(AttributeTest, SessionIsCheckedBeforeEverythingElse) {
    ScriptedSession s;
    // An unknown handle is reported even with a null buffer, so the session is checked first.
    EXPECT_EQ(getAttribute(s.port, 0x4444, 1, nullptr), ZT_ERROR_INVALID_OBJECT);
    EXPECT_EQ(setAttribute(s.port, 0x4444, 7, 1), ZT_ERROR_INVALID_OBJECT);
    EXPECT_EQ(getAttribute(s.port, s.handle, 1, nullptr), ZT_ERROR_NULL_POINTER);
    s.port.setBound(s.handle, false);
    // Once unbound, disconnection outranks both the null buffer and the undefined id 15.
    EXPECT_EQ(getAttribute(s.port, s.handle, 15, nullptr), ZT_ERROR_DEVICE_DISCONNECTED);
    EXPECT_EQ(setAttribute(s.port, s.handle, 15, 1), ZT_ERROR_DEVICE_DISCONNECTED);
}

// One row: the id and value given to setAttribute and the bytes a later getAttribute must produce.
struct SetCase {
    const char* name;
    int32_t attribute;
    int32_t value;
    Bytes read;
};

class SetAttributeTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetAttributeTest, StoresWhatIsReadBack) {
    const SetCase& c = GetParam();
    ScriptedSession s;
    // Set and then read back through the getter, so both the stored width and any truncation show
    // in the bytes.
    EXPECT_EQ(setAttribute(s.port, s.handle, c.attribute, c.value), ZT_SUCCESS);
    Bytes state(8, kUntouched);
    EXPECT_EQ(getAttribute(s.port, s.handle, c.attribute, state.data()), ZT_SUCCESS);
    EXPECT_EQ(head(state, c.read.size()), c.read);
    EXPECT_EQ(state[c.read.size()], kUntouched);
}

// 0x12345 keeps 0x2345 (45 23) and 0x10000 becomes 0, so 16-bit attributes keep the low half
// instead of testing for non-zero; -1 fills all four Timeout bytes.
INSTANTIATE_TEST_SUITE_P(
    Values, SetAttributeTest,
    ::testing::Values(SetCase{"CompletionIdKeepsLow16Bits", 9, 0x12345, {0x45, 0x23}},
                      SetCase{"TimeoutFull32Bits", 3, -1, {0xFF, 0xFF, 0xFF, 0xFF}},
                      SetCase{"UserDataSigned", 1, -2, {0xFE, 0xFF, 0xFF, 0xFF}},
                      SetCase{"WaitForCompletion", 8, 2, {2, 0}},
                      SetCase{"BulkInEndpoint", 10, 1, {1, 0}},
                      SetCase{"EventHandlingOff", 12, 0x10000, {0, 0}},
                      SetCase{"CheckAcknowledge", 13, 1, {1, 0}},
                      SetCase{"ReadMode", 14, 1, {1, 0}},
                      SetCase{"SkipCompletionWait", 101, 7, {7, 0}}),
    RowName());

// ---- the model name ---------------------------------------------------------------------------

Bytes productString(const std::u16string& value, std::optional<uint8_t> lengthByte = {}) {
    // Byte 0 is the descriptor length, by default 2 plus two per UTF-16 unit, byte 1 the string
    // type 3, then each unit low byte first: "Scope" gives 12, 3 and ten bytes; lengthByte lets a
    // row declare a wrong length.
    Bytes bytes{lengthByte.value_or(static_cast<uint8_t>(2 + 2 * value.size())), 3};
    for (char16_t unit : value) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

// deviceResult scripts the device descriptor read and string the string descriptor reply; written
// stays empty on failure, so only the first byte is then checked to be untouched.
struct ModelCase {
    const char* name;
    TransportStatus deviceResult = 0;
    ScriptedTransfer string{};
    ZtStatus expected{};
    Bytes written{};  // nothing on failure
};

class ModelNameTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelNameTest, ReadsTheProductStringAtEveryCall) {
    const ModelCase& c = GetParam();
    ScriptedSession s;
    // Byte 15 of a USB device descriptor is its product string index; 4 is what stringIndex must
    // show below.
    s.device->deviceDescriptor[15] = 4;
    s.device->deviceDescriptorResult = c.deviceResult;
    s.device->stringDescriptor = c.string;
    Bytes state(260, kUntouched);
    EXPECT_EQ(getAttribute(s.port, s.handle, 7, state.data()), c.expected);
    EXPECT_EQ(head(state, c.written.size()), c.written);
    EXPECT_EQ(state[c.written.size()], kUntouched);
    // After a failed device descriptor read the string index is not checked.
    if (c.deviceResult == 0) {
        EXPECT_EQ(s.device->stringIndex, 4);
    }
}

// 126 units make a 254-byte descriptor whose 126 characters plus the zero fill exactly 127 bytes;
// the leading 'A' shows the start was not cut.
std::u16string longModel() {
    std::u16string value(126, u'x');
    value[0] = u'A';
    return value;
}

// The length byte 4 still yields all of "Scope" from 12 received bytes; U+0141 keeps its low byte
// 0x41; in {5,3,'H',0,'i'} the lone 'i' counts as a unit; a stall fails even with data, while no
// response, not found, not present and no instance read as disconnection.
INSTANTIATE_TEST_SUITE_P(
    Strings, ModelNameTest,
    ::testing::Values(
        ModelCase{.name = "Plain",
                  .string = {0, productString(u"Scope")},
                  .expected = ZT_SUCCESS,
                  .written = text("Scope")},
        ModelCase{.name = "LongestIs127Bytes",
                  .string = {0, productString(longModel())},
                  .expected = ZT_SUCCESS,
                  .written = text(std::string(1, 'A') + std::string(125, 'x'))},
        ModelCase{.name = "CountReceivedNotLengthByteDecides",
                  .string = {0, productString(u"Scope", 4)},
                  .expected = ZT_SUCCESS,
                  .written = text("Scope")},
        ModelCase{.name = "WideCharacterKeepsItsLowByte",
                  .string = {0, productString(u"\u0141a")},
                  .expected = ZT_SUCCESS,
                  .written = text("\x41"
                                  "a")},
        ModelCase{.name = "TrailingOddByteIsOneUnit",
                  .string = {0, Bytes{5, 3, 'H', 0, 'i'}},
                  .expected = ZT_SUCCESS,
                  .written = text("Hi")},
        ModelCase{.name = "EmptyReply", .string = {0, {}}, .expected = ZT_ERROR_SYSTEM_ERROR},
        ModelCase{.name = "DeviceDescriptorGone",
                  .deviceResult = transport::TRANSPORT_NOT_PRESENT,
                  .expected = ZT_ERROR_DEVICE_DISCONNECTED},
        ModelCase{.name = "DeviceDescriptorNoInstance",
                  .deviceResult = transport::TRANSPORT_NO_INSTANCE,
                  .expected = ZT_ERROR_DEVICE_DISCONNECTED},
        ModelCase{.name = "DeviceDescriptorOtherFailure",
                  .deviceResult = transport::TRANSPORT_NOT_OPEN,
                  .expected = ZT_ERROR_SYSTEM_ERROR},
        ModelCase{.name = "StringNoResponse",
                  .string = {transport::TRANSPORT_NO_RESPONSE, productString(u"Scope")},
                  .expected = ZT_ERROR_DEVICE_DISCONNECTED},
        ModelCase{.name = "StringNotFound",
                  .string = {transport::TRANSPORT_NOT_FOUND, {}},
                  .expected = ZT_ERROR_DEVICE_DISCONNECTED},
        ModelCase{.name = "StringStalls",
                  .string = {transport::TRANSPORT_STALL, productString(u"Sc")},
                  .expected = ZT_ERROR_SYSTEM_ERROR}),
    RowName());

TEST(ModelNameTest, InstrumentWithoutProductStringHasNoModelName) {
    ScriptedSession s;
    // Index 0 means no product string; the reply scripted for it is the language table, which must
    // not be asked for or turned into a model name.
    s.device->deviceDescriptor[15] = 0;
    s.device->stringDescriptor = {0, Bytes{4, 3, 0x09, 0x04}};  // the language table
    char state[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(getAttribute(s.port, s.handle, 7, state), ZT_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(state[0], '#');
    EXPECT_EQ(s.device->stringIndex, -1) << "asked for the language table as a text";
}

TEST(ModelNameTest, NoConnectionObjectIsADisconnectedInstrument) {
    ScriptedSession s;
    // A session without a connection object is reported as a disconnected instrument.
    s.port.link(s.handle).usbDevice = nullptr;
    char state[256];
    EXPECT_EQ(getAttribute(s.port, s.handle, 7, state), ZT_ERROR_DEVICE_DISCONNECTED);
}

}  // namespace
}  // namespace tarvek::testing
