// Faults caught here: wrong bytes in the device, configuration or string descriptors (ids,
// string indexes, UTF-16LE encoding, cut strings); request 0x35 storing or answering wrongly
// (channels, wLength, stall ids, commands); a carrier block with fields at wrong offsets;
// completion records missing, duplicated or badly framed; interrupt and bulk transfers in the
// wrong order or format; records lost to a short buffer; state lost when an instrument stays.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "library/transport/transport.h"
#include "simulation/instrument.h"

namespace tarvek::transport::simulated {
namespace {

using Bytes = std::vector<uint8_t>;

InstrumentConfig basic() {
    InstrumentConfig config;
    config.product = 0x0021;
    config.serial = "004711";
    return config;
}

// Builds a 16-bit value from two bytes, low byte first. For example, {0x1A, 0x00} gives 26. `at()`
// throws if the offset runs past the end, so a reply that is too short fails the test instead of
// reading beyond the vector.
uint16_t le16(const Bytes& bytes, std::size_t offset) {
    return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

// Collects four bytes low byte first into an unsigned value, then converts it to signed so that
// negative fields come back. For example, {0xFB, 0xFF, 0xFF, 0xFF} gives -5, as the carrier test
// expects for slot 3.
int32_t le32(const Bytes& bytes, std::size_t offset) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(bytes.at(offset + i)) << (8 * i);
    }
    return static_cast<int32_t>(value);
}

// Sends request 0x35 as a device-to-host vendor request (type 0xC0). wValue carries the register
// id, wIndex the channel, and wLength caps how many bytes the answer may hold. No data goes out.
ControlReply vendorIn(Instrument& instrument, uint16_t id, uint16_t channel, uint16_t length) {
    return instrument.control(
        {.requestType = 0xC0, .request = 0x35, .value = id, .index = channel, .length = length},
        {});
}

// Sends request 0x35 as a host-to-device vendor request (type 0x40). wLength is taken from the
// payload size, so an empty payload is a zero-length write.
ControlReply vendorOut(Instrument& instrument, uint16_t id, uint16_t channel, const Bytes& data) {
    return instrument.control({.requestType = 0x40,
                               .request = 0x35,
                               .value = id,
                               .index = channel,
                               .length = static_cast<uint16_t>(data.size())},
                              data);
}

// Sends a standard GET_DESCRIPTOR request (type 0x80, request 6). The high byte 3 of wValue
// selects a string descriptor and the low byte its index, and 0x0409 is the language asked for.
// The default wLength of 255 lets a descriptor of up to 254 bytes through whole.
ControlReply getString(Instrument& instrument, uint8_t index, uint16_t length = 255) {
    return instrument.control({.requestType = 0x80,
                               .request = 6,
                               .value = static_cast<uint16_t>(0x0300 | index),
                               .index = 0x0409,
                               .length = length},
                              {});
}

// Skips the 2-byte length prefix of an interrupt transfer and then reads 8-byte records: a 16-bit
// id, a 32-bit value and a 16-bit qualifier. A trailing piece shorter than 8 bytes is ignored. For
// example, a 26-byte transfer yields records at offsets 2, 10 and 18.
std::vector<EventRecord> recordsOf(const Bytes& transfer) {
    std::vector<EventRecord> records;
    for (std::size_t at = 2; at + 8 <= transfer.size(); at += 8) {
        records.push_back({le16(transfer, at), le32(transfer, at + 2), le16(transfer, at + 6)});
    }
    return records;
}

// --- descriptors -------------------------------------------------------------------------

TEST(InstrumentDescriptors, DeviceDescriptorCarriesIdsAndStringIndexes) {
    struct Case {
        const char* name;
        std::optional<std::string> model;
        uint8_t productIndex;
    };
    // With a model, the product string has index 1; without one, iProduct is 0, meaning there is
    // no product string.
    for (const Case& c :
         {Case{"with model", "Demo Scope DS-21", 1}, Case{"without model", {}, 0}}) {
        SCOPED_TRACE(c.name);
        InstrumentConfig config = basic();
        config.vendor = 0x1234;
        config.model = c.model;
        const auto d = Instrument(config).deviceDescriptor();
        // Checks the fixed layout of the device descriptor: bLength 18, type 1, bcdUSB 0x0200,
        // idVendor at offset 8, idProduct at offset 10, iProduct at offset 15, a nonzero
        // iSerialNumber at offset 16, and one configuration at offset 17.
        EXPECT_EQ(d[0], 18);
        EXPECT_EQ(d[1], 1);
        EXPECT_EQ(d[2] | (d[3] << 8), 0x0200);
        EXPECT_EQ(d[8] | (d[9] << 8), 0x1234);
        EXPECT_EQ(d[10] | (d[11] << 8), 0x0021);
        EXPECT_EQ(d[15], c.productIndex);
        EXPECT_NE(d[16], 0);
        EXPECT_EQ(d[17], 1);
    }
}

TEST(InstrumentDescriptors, ConfigurationListsEndpointsOfItsBulkMode) {
    for (const BulkMode mode : {BulkMode::Loopback, BulkMode::None}) {
        InstrumentConfig config = basic();
        config.bulk = mode;
        const Bytes d = Instrument(config).configurationDescriptor();
        ASSERT_GE(d.size(), 9U);
        // wTotalLength at offset 2 must equal the size of everything returned.
        EXPECT_EQ(le16(d, 2), d.size());
        std::vector<uint8_t> endpoints;
        // Walks the descriptors by each one's own bLength. A zero length would never advance the
        // walk, so the check below stops the test first. Type 5 marks an endpoint descriptor,
        // whose byte 2 is the endpoint address.
        for (std::size_t at = 0; at + 1 < d.size(); at += d[at]) {
            ASSERT_GT(d[at], 0);
            if (d[at + 1] == 5) {
                endpoints.push_back(d[at + 2]);
            }
        }
        // Loopback adds bulk OUT 0x02 and bulk IN 0x81 to interrupt 0x83, while None keeps the
        // interrupt endpoint alone. Order matters, since the whole vector is compared.
        const Bytes expected = mode == BulkMode::Loopback ? Bytes{0x02, 0x81, 0x83} : Bytes{0x83};
        EXPECT_EQ(endpoints, expected);
        // Offset 13 is valid only if the interface descriptor directly follows the 9-byte
        // configuration descriptor.
        EXPECT_EQ(d[9 + 4], expected.size());  // bNumEndpoints
    }
}

TEST(InstrumentDescriptors, StringsAreUtf16LittleEndian) {
    struct Case {
        const char* name;
        std::string text;
        Bytes expected;
    };
    // Each expected answer is bLength (2 plus 2 per UTF-16 unit), then type 3, then the units low
    // byte first. A 2-byte UTF-8 sequence plus 'V' gives two units, so length 6. A 4-byte sequence
    // becomes a surrogate pair of two units. A bad byte becomes 0xFFFD, and the cut 3-byte
    // sequence gives one 0xFFFD for each of its two bytes.
    const Case cases[] = {
        {"ascii", "AB1", {8, 3, 'A', 0, 'B', 0, '1', 0}},
        {"empty", "", {2, 3}},
        {"two-byte utf-8", "\xC2\xB5V", {6, 3, 0xB5, 0x00, 'V', 0}},
        {"three-byte utf-8", "\xE2\x82\xAC", {4, 3, 0xAC, 0x20}},
        {"outside the basic plane", "\xF0\x9F\x98\x80", {6, 3, 0x3D, 0xD8, 0x00, 0xDE}},
        {"malformed byte", "a\xFF", {6, 3, 'a', 0, 0xFD, 0xFF}},
        {"truncated sequence", "\xE2\x82", {6, 3, 0xFD, 0xFF, 0xFD, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentConfig config = basic();
        config.model = c.text;
        Instrument instrument(config);
        // With a model configured, index 1 is the product string.
        const ControlReply reply = getString(instrument, 1);
        ASSERT_FALSE(reply.stalled);
        EXPECT_EQ(reply.data, c.expected);
    }
}

TEST(InstrumentDescriptors, LongStringsAreCutToOneByteLength) {
    struct Case {
        const char* name;
        std::string text;
        uint8_t expectedLength;
    };
    // bLength is one byte, so at most (255 - 2) / 2 = 126 units fit, which gives 254 bytes. In the
    // last case, 125 'a' units plus a surrogate pair make 127 units. The pair would be split by
    // the cut, so it is dropped whole, leaving 125 units and 2 + 250 = 252 bytes.
    const Case cases[] = {
        {"126 units fit", std::string(126, 'a'), 254},
        {"more is cut", std::string(400, 'a'), 254},
        {"no half surrogate pair", std::string(125, 'a') + "\xF0\x9F\x98\x80", 252},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentConfig config = basic();
        config.serial = c.text;
        Instrument instrument(config);
        // The serial index is taken from the device descriptor instead of being fixed, so the test
        // follows whatever index the instrument assigns.
        const ControlReply reply = getString(instrument, instrument.deviceDescriptor()[16]);
        ASSERT_FALSE(reply.stalled);
        EXPECT_EQ(reply.data.size(), c.expectedLength);
        EXPECT_EQ(reply.data.at(0), c.expectedLength);
    }
}

TEST(InstrumentDescriptors, LanguageTableSerialAndMissingProduct) {
    Instrument instrument(basic());  // no model
    // Index 0 is the language table, listing 0x0409 low byte first.
    EXPECT_EQ(getString(instrument, 0).data, (Bytes{4, 3, 0x09, 0x04}));
    const ControlReply serial = getString(instrument, instrument.deviceDescriptor()[16]);
    EXPECT_EQ(serial.data, (Bytes{14, 3, '0', 0, '0', 0, '4', 0, '7', 0, '1', 0, '1', 0}));
    // Without a model there is no string 1, and index 9 is unused, so both stall instead of
    // answering empty.
    EXPECT_TRUE(getString(instrument, 1).stalled);
    EXPECT_TRUE(getString(instrument, 9).stalled);
    // wLength limits the answer as on the wire.
    EXPECT_EQ(getString(instrument, instrument.deviceDescriptor()[16], 3).data,
              (Bytes{14, 3, '0'}));
}

// --- request 0x35 ---------------------------------------------------------------------------

struct Step {
    // A Step is one request 0x35 made in sequence on the same instrument. `in` picks vendorIn or
    // vendorOut, and the expected bytes are compared only for IN steps that do not stall.
    bool in = false;
    uint16_t id = 0;
    uint16_t channel = 0;
    Bytes data{};          // OUT: sent
    uint16_t length = 64;  // IN: wLength
    bool stalls = false;
    Bytes expected{};  // IN: answer
};

// `registers` preloads the configuration, keyed by id and channel. Each entry holds bytes and a
// stall flag.
struct VendorCase {
    const char* name;
    std::map<RegisterKey, RegisterContent> registers;
    std::vector<Step> steps;
};

TEST(InstrumentVendorRequest, StoresAnswersAndStalls) {
    // The cases rely on these rules. An OUT with empty data stores nothing and leaves earlier
    // bytes in place. wLength 0 gives an empty answer rather than a stall. A stall entry stalls
    // reads and writes alike, including empty writes. A channel other than the written one stalls
    // as never written.
    const VendorCase cases[] = {
        {"written bytes read back",
         {},
         {{.in = false, .id = 0x10, .data = {1, 2, 3}},
          {.in = true, .id = 0x10, .expected = {1, 2, 3}}}},
        {"a new write replaces the old",
         {},
         {{.id = 0x10, .data = {1, 2, 3}},
          {.id = 0x10, .data = {9}},
          {.in = true, .id = 0x10, .expected = {9}}}},
        {"channels are separate registers",
         {},
         {{.id = 0x10, .channel = 2, .data = {7}},
          {.in = true, .id = 0x10, .channel = 0, .stalls = true},
          {.in = true, .id = 0x10, .channel = 2, .expected = {7}}}},
        {"wLength truncates",
         {{{0x11, 0}, {.bytes = {1, 2, 3, 4, 5}}}},
         {{.in = true, .id = 0x11, .length = 2, .expected = {1, 2}},
          {.in = true, .id = 0x11, .length = 0, .expected = {}}}},
        {"never written id stalls", {}, {{.in = true, .id = 0x99, .stalls = true}}},
        {"stall id stalls every transfer",
         {{{0x99, 0}, {.bytes = {}, .stall = true}}},
         {{.in = true, .id = 0x99, .stalls = true},
          {.id = 0x99, .data = {1}, .stalls = true},
          {.id = 0x99, .data = {}, .stalls = true}}},
        {"command stores nothing",
         {},
         {{.id = 0x20, .data = {}}, {.in = true, .id = 0x20, .stalls = true}}},
        {"command keeps stored bytes",
         {{{0x20, 0}, {.bytes = {5}}}},
         {{.id = 0x20, .data = {}}, {.in = true, .id = 0x20, .expected = {5}}}},
    };
    for (const VendorCase& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentConfig config = basic();
        config.registers = c.registers;
        Instrument instrument(config);
        // Steps share one instrument, so each sees what earlier steps wrote. The step index in the
        // trace names the one that failed.
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& s = c.steps[i];
            const ControlReply reply = s.in ? vendorIn(instrument, s.id, s.channel, s.length)
                                            : vendorOut(instrument, s.id, s.channel, s.data);
            EXPECT_EQ(reply.stalled, s.stalls);
            if (s.in && !s.stalls) {
                EXPECT_EQ(reply.data, s.expected);
            }
        }
    }
}

TEST(InstrumentVendorRequest, OtherVendorRequestsStall) {
    Instrument instrument(basic());
    // Request 0x36, with the same vendor request type and a wLength, stalls.
    EXPECT_TRUE(
        instrument.control({.requestType = 0xC0, .request = 0x36, .length = 4}, {}).stalled);
    // Nothing was answered, so nothing is confirmed.
    EXPECT_EQ(instrument.readIn(0x83, 4090).data, Bytes{});
}

// Product 0x0010 answers register 0x2200 with a 758-byte block. The block holds one nonzero flag
// byte per used slot at 332 + slot, a 32-bit little-endian value per slot at 382 + 4 × slot, and
// the model serial at 560. For example, slot 3 with -5 sits at 394, and unused slot 1 reads 0 at
// 386.
TEST(InstrumentCarrier, BlockCarriesSlotsAndModelSerial) {
    InstrumentConfig config = basic();
    config.product = 0x0010;
    config.slots = {{0, 4711}, {3, -5}, {7, 0x12345678}};
    config.modelSerial = 100;
    Instrument instrument(config);
    const ControlReply reply = vendorIn(instrument, 0x2200, 0, 758);
    ASSERT_FALSE(reply.stalled);
    const Bytes& block = reply.data;
    ASSERT_EQ(block.size(), 758U);
    for (unsigned s = 0; s < 8; ++s) {
        const bool used = s == 0 || s == 3 || s == 7;
        EXPECT_EQ(block[332 + s] != 0, used) << "slot " << s;
    }
    EXPECT_EQ(le32(block, 382), 4711);
    EXPECT_EQ(le32(block, 382 + 4 * 3), -5);
    EXPECT_EQ(le32(block, 382 + 4 * 7), 0x12345678);
    EXPECT_EQ(le32(block, 382 + 4 * 1), 0);
    EXPECT_EQ(le32(block, 560), 100);
}

TEST(InstrumentCarrier, RegistersEntryReplacesOrRemovesTheBlock) {
    struct Case {
        const char* name;
        uint16_t product;
        std::optional<RegisterContent> entry;
        bool stalls;
        std::size_t size;
    };
    // Products 0x0009 and 0x0010 are the carrier products here, and 0x0021 is a module, whose read
    // of 0x2200 stalls. A registers entry for 0x2200 takes the block's place whole: three bytes
    // come back instead of 758. A stall entry makes the read stall.
    const Case cases[] = {
        {"carrier 0x0009 answers", 0x0009, {}, false, 758},
        {"entry replaces block", 0x0009, RegisterContent{.bytes = {1, 2, 3}}, false, 3},
        {"stall removes block", 0x0010, RegisterContent{.bytes = {}, .stall = true}, true, 0},
        {"a module has no block", 0x0021, {}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentConfig config = basic();
        config.product = c.product;
        if (c.entry) {
            // The entry goes into the configuration before the instrument is built from it.
            config.registers[{0x2200, 0}] = *c.entry;
        }
        Instrument instrument(config);
        const ControlReply reply = vendorIn(instrument, 0x2200, 0, 758);
        EXPECT_EQ(reply.stalled, c.stalls);
        EXPECT_EQ(reply.data.size(), c.size);
    }
}

// --- interrupt pipe -----------------------------------------------------------------------

TEST(InstrumentInterrupt, CompletionRecordsComeInOneTransfer) {
    InstrumentConfig config = basic();
    // Each completion record carries this acknowledge value as its 32-bit value.
    config.acknowledge = -3;
    Instrument instrument(config);
    // Of these four requests, the stalled read leaves no record. The other three each leave one
    // record with id 0x67FF and the request's wValue as qualifier. The OUT on channel 1 still
    // gives qualifier 0x30, since the channel is not recorded.
    ASSERT_FALSE(vendorOut(instrument, 0x10, 0, {1}).stalled);
    ASSERT_TRUE(vendorIn(instrument, 0x77, 0, 4).stalled);  // stalled: no record
    ASSERT_FALSE(vendorIn(instrument, 0x10, 0, 4).stalled);
    ASSERT_FALSE(vendorOut(instrument, 0x30, 1, {}).stalled);

    const InTransfer transfer = instrument.readIn(0x83, 4090);
    ASSERT_EQ(transfer.kind, InTransfer::Kind::Data);
    // The length prefix counts itself: 2 + 3 × 8 = 26.
    ASSERT_EQ(transfer.data.size(), 2U + 3 * 8);
    EXPECT_EQ(le16(transfer.data, 0), 2 + 3 * 8);
    const std::vector<EventRecord> expected{
        {0x67FF, -3, 0x10}, {0x67FF, -3, 0x10}, {0x67FF, -3, 0x30}};
    EXPECT_EQ(recordsOf(transfer.data), expected);
    EXPECT_EQ(instrument.readIn(0x83, 4090).data, Bytes{});  // all were taken
}

TEST(InstrumentInterrupt, RawTransfersFirstOnePerReadThenRecordsThenIdle) {
    struct Case {
        const char* name;
        InterruptIdle idle;
        InTransfer::Kind whenIdle;
    };
    for (const Case& c : {Case{"zero-length", InterruptIdle::ZeroLength, InTransfer::Kind::Data},
                          Case{"timeout", InterruptIdle::Timeout, InTransfer::Kind::Nothing}}) {
        SCOPED_TRACE(c.name);
        InstrumentConfig config = basic();
        config.interruptIdle = c.idle;
        // Raw interruptIn entries are returned as given, one per read and in order, before any
        // event record. Events then come framed in one transfer. After that the pipe is idle:
        // ZeroLength gives a Data transfer with no bytes, and Timeout gives Nothing.
        config.interruptIn = {{0x0A, 0x00, 0xFF, 0x67}, {0x01}};
        config.events = {{0x1234, 7, 3}};
        Instrument instrument(config);
        EXPECT_EQ(instrument.readIn(0x83, 4090).data, (Bytes{0x0A, 0x00, 0xFF, 0x67}));
        EXPECT_EQ(instrument.readIn(0x83, 4090).data, (Bytes{0x01}));
        const InTransfer records = instrument.readIn(0x83, 4090);
        EXPECT_EQ(recordsOf(records.data), (std::vector<EventRecord>{{0x1234, 7, 3}}));
        const InTransfer idle = instrument.readIn(0x83, 4090);
        EXPECT_EQ(idle.kind, c.whenIdle);
        EXPECT_TRUE(idle.data.empty());
    }
}

// A transfer of all records would not fit a short buffer; whole records that fit are sent and
// the rest stays pending, so no record is lost.
TEST(InstrumentInterrupt, ShortBufferLeavesRecordsPending) {
    InstrumentConfig config = basic();
    for (uint16_t i = 0; i < 5; ++i) {
        // Five events whose id, value and qualifier all equal i, so the second transfer shows
        // which records were left pending.
        config.events.push_back({i, i, i});
    }
    Instrument instrument(config);
    // With 29 bytes, the 2-byte prefix and 3 × 8 record bytes make 26. A fourth record would need
    // 34, so three are sent and records 3 and 4 follow in an 18-byte transfer.
    const InTransfer first = instrument.readIn(0x83, 29);  // room for 3 records and 3 bytes
    ASSERT_EQ(first.data.size(), 26U);
    EXPECT_EQ(le16(first.data, 0), 26);
    const InTransfer second = instrument.readIn(0x83, 4090);
    ASSERT_EQ(second.data.size(), 18U);
    EXPECT_EQ(recordsOf(second.data), (std::vector<EventRecord>{{3, 3, 3}, {4, 4, 4}}));
}

// --- bulk pipes -----------------------------------------------------------------------------

Bytes block(uint16_t classId, const Bytes& data) {
    // A bulk block is a 16-bit length that counts the 4-byte header, then a 16-bit class id, then
    // the data. For example, block(7, {'a','b','c'}) gives {7,0,7,0,'a','b','c'}.
    Bytes out{static_cast<uint8_t>((data.size() + 4) & 0xFF),
              static_cast<uint8_t>((data.size() + 4) >> 8), static_cast<uint8_t>(classId & 0xFF),
              static_cast<uint8_t>(classId >> 8)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes pattern(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The i / 251 term shifts the values after every 251 bytes. As a result, the byte stream
        // does not simply repeat every 256 bytes, because i × 7 alone would.
        data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return data;
}

TEST(InstrumentBulk, ShortHeaderRepliesInOnePacket) {
    Instrument instrument(basic());
    // In loopback each block written to 0x02 comes back on 0x81 unchanged, one reply per read in
    // write order, and then the pipe reports Nothing.
    ASSERT_TRUE(instrument.writeOut(0x02, block(7, {'a', 'b', 'c'})));
    ASSERT_TRUE(instrument.writeOut(0x02, block(9, {})));
    EXPECT_EQ(instrument.readIn(0x81, 4096).data, (Bytes{7, 0, 7, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(instrument.readIn(0x81, 4096).data, (Bytes{4, 0, 9, 0}));
    EXPECT_EQ(instrument.readIn(0x81, 4096).kind, InTransfer::Kind::Nothing);
}

TEST(InstrumentBulk, LongHeaderSplitsIntoPacketsOfAtMost4096Bytes) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t packets;
    };
    // With an 8-byte header each packet carries at most 4096 - 8 = 4088 data bytes, and empty data
    // still gives one header-only packet. 65531 is the most a block can carry (65531 + 4 = 65535).
    // 65531 bytes need 16 full packets of 4088 (65408 bytes) plus one packet for the last 123
    // bytes, so 17.
    const Case cases[] = {
        {"empty", 0, 1},
        {"one byte", 1, 1},
        {"exactly one packet", 4088, 1},
        {"one byte more", 4089, 2},
        {"64 KiB", 65531, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentConfig config = basic();
        config.bulkHeader = 8;
        Instrument instrument(config);
        const Bytes data = pattern(c.size);
        ASSERT_TRUE(instrument.writeOut(0x02, block(0x0305, data)));
        Bytes gathered;
        for (std::size_t k = 0; k < c.packets; ++k) {
            SCOPED_TRACE(k);
            const InTransfer packet = instrument.readIn(0x81, 4096);
            ASSERT_EQ(packet.kind, InTransfer::Kind::Data);
            const Bytes& p = packet.data;
            ASSERT_GE(p.size(), 8U);
            ASSERT_LE(p.size(), 4096U);
            EXPECT_EQ(le16(p, 0), p.size());
            EXPECT_EQ(le16(p, 2), 0x0305);
            EXPECT_EQ(le16(p, 4) != 0, k != 0);                   // continuation
            EXPECT_EQ((le16(p, 6) & 1) != 0, k + 1 < c.packets);  // more follow
            // Data bytes start after the 8-byte header. Joined in read order, they must rebuild
            // the written data exactly.
            gathered.insert(gathered.end(), p.begin() + 8, p.end());
        }
        EXPECT_EQ(gathered, data);
        EXPECT_EQ(instrument.readIn(0x81, 4096).kind, InTransfer::Kind::Nothing);
    }
}

TEST(InstrumentBulk, RawTransfersFirstShortBlocksIgnoredRestOfLongTransferDropped) {
    InstrumentConfig config = basic();
    config.bulkIn = {{0x0A, 0x00, 0x03, 0x00, 'h', 'i'}};
    Instrument instrument(config);
    // Three bytes are shorter than the 4-byte header, so this write has no class and gets no
    // reply.
    ASSERT_TRUE(instrument.writeOut(0x02, Bytes{1, 2, 3}));  // no class: no reply
    ASSERT_TRUE(instrument.writeOut(0x02, block(3, pattern(100))));
    ASSERT_TRUE(instrument.writeOut(0x02, block(4, {1})));
    EXPECT_EQ(instrument.readIn(0x81, 4096).data, (Bytes{0x0A, 0x00, 0x03, 0x00, 'h', 'i'}));
    // The reply to the 104-byte block is read into 10 bytes. Those 10 are returned and the rest of
    // that reply is dropped, so the next read gets block 4's reply.
    EXPECT_EQ(instrument.readIn(0x81, 10).data.size(), 10U);
    EXPECT_EQ(instrument.readIn(0x81, 4096).data, (Bytes{5, 0, 4, 0, 1}));
}

TEST(InstrumentBulk, NoneHasNoBulkEndpoints) {
    InstrumentConfig config = basic();
    // Without bulk, the configured bulkIn data is never served. Only the interrupt endpoint
    // exists, writeOut fails, and a read on a missing or unknown endpoint reports NoEndpoint.
    config.bulk = BulkMode::None;
    config.bulkIn = {{1, 2, 3}};
    Instrument instrument(config);
    EXPECT_FALSE(instrument.hasEndpoint(0x02));
    EXPECT_FALSE(instrument.hasEndpoint(0x81));
    EXPECT_TRUE(instrument.hasEndpoint(0x83));
    EXPECT_FALSE(instrument.writeOut(0x02, block(1, {1})));
    EXPECT_EQ(instrument.readIn(0x81, 4096).kind, InTransfer::Kind::NoEndpoint);
    EXPECT_EQ(instrument.readIn(0x05, 4096).kind, InTransfer::Kind::NoEndpoint);
}

TEST(InstrumentListener, CalledWhenInPipesGetData) {
    Instrument instrument(basic());
    int calls = 0;
    // The listener runs when data is queued for an IN pipe: once for the bulk reply and once for
    // the completion record of the answered request. The stalled read queues nothing, so the count
    // stays at 2.
    instrument.setDataListener([&] { ++calls; });
    ASSERT_TRUE(instrument.writeOut(0x02, block(1, {})));
    EXPECT_EQ(calls, 1);
    ASSERT_FALSE(vendorOut(instrument, 1, 0, {1}).stalled);
    EXPECT_EQ(calls, 2);
    ASSERT_TRUE(vendorIn(instrument, 0x55, 0, 1).stalled);
    EXPECT_EQ(calls, 2);
}

// --- staying on the bus -------------------------------------------------------------------

TEST(InstrumentKeepState, RegistersAndPendingDataCarryOverButCarrierBlockFollowsFile) {
    // The new instrument takes over register values and pending IN data from the previous one: 42
    // beats the new entry's 99, and the queued bulk reply and records stay. Slots and the model,
    // however, come from the new configuration. The new event 0x2222 is not delivered, while the
    // pending 0x1111 is, followed by completions of the previous write, the read of 0x10 and the
    // read of 0x2200.
    InstrumentConfig config = basic();
    config.product = 0x0009;
    config.slots = {{1, 11}};
    config.registers[{0x10, 0}] = {.bytes = {1}};
    config.events = {{0x1111, 1, 1}};
    Instrument previous(config);
    ASSERT_FALSE(vendorOut(previous, 0x10, 0, {42}).stalled);
    ASSERT_TRUE(previous.writeOut(0x02, block(2, {5})));

    InstrumentConfig changed = config;
    changed.slots = {{2, 22}};
    changed.registers[{0x10, 0}] = {.bytes = {99}};
    changed.events = {{0x2222, 2, 2}};
    changed.model = "Renamed";
    Instrument next(changed);
    next.keepStateOf(previous);

    EXPECT_EQ(vendorIn(next, 0x10, 0, 8).data, Bytes{42});
    EXPECT_EQ(next.readIn(0x81, 4096).data, (Bytes{5, 0, 2, 0, 5}));
    const Bytes scan = vendorIn(next, 0x2200, 0, 758).data;
    ASSERT_EQ(scan.size(), 758U);
    EXPECT_EQ(scan[332 + 1], 0);
    EXPECT_NE(scan[332 + 2], 0);
    // The new slot 2 value lies at 382 + 4 × 2 = 390.
    EXPECT_EQ(le32(scan, 382 + 8), 22);
    const std::vector<EventRecord> expected{
        {0x1111, 1, 1}, {0x67FF, 1, 0x10}, {0x67FF, 1, 0x10}, {0x67FF, 1, 0x2200}};
    EXPECT_EQ(recordsOf(next.readIn(0x83, 4090).data), expected);
    // "Renamed" has 7 units, so bLength is 2 + 14 = 16.
    EXPECT_EQ(getString(next, 1).data.at(0), 2 + 2 * 7);  // the new entry's model
}

}  // namespace
}  // namespace tarvek::transport::simulated
