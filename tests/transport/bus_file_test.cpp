// Faults caught here: a key of the bus file read into the wrong field or with the wrong
// default; hex, register and event values decoded wrongly; bad input (wrong types,
// out-of-range or huge numbers, slots outside 0..7, odd hex, missing product or serial,
// unknown keys, broken YAML) accepted, or refused without naming the file and the line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "simulation/bus_file.h"

namespace tarvek::transport::simulated {
namespace {

using Bytes = std::vector<uint8_t>;

// The first entry sets every key an instrument may have; the second leaves most of them out, so
// its fields show the defaults. Register keys are an id or "id:channel", each in decimal or hex;
// register values are a byte list, a text, an integer or the word `stall`.
constexpr const char* FULL_FILE = R"(# every key
instruments:
  - product: 0x0021
    serial: "004711"
    vendor: 0x1234
    model: "Demo Scope DS-21"
    present: false
    acknowledge: -2
    latency_us: 1500
    registers:
      "0x0010": [0x01, 0x02]
      "0x0011:2": "volts"
      "0x0200": 0x0001
      "0x0201": -1
      "0x0099": stall
      "17:0x3": unquoted text
    events:
      - {id: 0x1234, value: 7, qualifier: 3}
      - {id: 5}
    interrupt_idle: timeout
    interrupt_in: ["0a00 ff67 0100 0000 0500", ""]
    bulk: none
    bulk_header: 8
    bulk_in: ["0a00 0300 6869 6a6b 6c6d"]
  - product: 0x0009
    serial: 100
    slots: {0: 4711, 3: -4712}
    model_serial: 100
)";

TEST(BusFileParse, EveryKeyLandsInItsField) {
    const BusFile file = parseBusFile(FULL_FILE, "bus.yaml");
    ASSERT_TRUE(file.ok()) << file.error;
    ASSERT_EQ(file.instruments.size(), 2U);
    const InstrumentConfig& a = file.instruments[0];
    EXPECT_EQ(a.product, 0x0021);
    EXPECT_EQ(a.serial, "004711");
    EXPECT_EQ(a.vendor, 0x1234);
    EXPECT_EQ(a.model, "Demo Scope DS-21");
    EXPECT_FALSE(a.present);
    EXPECT_EQ(a.acknowledge, -2);
    EXPECT_EQ(a.latencyUs, 1500U);
    // Traced from FULL_FILE: the integer 0x0001 becomes the four little-endian bytes {1, 0, 0, 0},
    // and -1 becomes {FF, FF, FF, FF}. "17:0x3" mixes a decimal id with a hex channel to give {17,
    // 3}. A `stall` register has no bytes. The `- 1` on the text drops the literal's terminating
    // NUL, so only the visible characters are expected.
    const std::map<RegisterKey, RegisterContent> registers{
        {{0x10, 0}, {.bytes = {1, 2}}},
        {{0x11, 2}, {.bytes = {'v', 'o', 'l', 't', 's'}}},
        {{0x200, 0}, {.bytes = {1, 0, 0, 0}}},
        {{0x201, 0}, {.bytes = {0xFF, 0xFF, 0xFF, 0xFF}}},
        {{0x99, 0}, {.bytes = {}, .stall = true}},
        {{17, 3}, {.bytes = Bytes(std::begin("unquoted text"), std::end("unquoted text") - 1)}},
    };
    EXPECT_EQ(a.registers, registers);
    // An event given only its id, {id: 5}, gets value 0 and qualifier 0.
    EXPECT_EQ(a.events, (std::vector<EventRecord>{{0x1234, 7, 3}, {5, 0, 0}}));
    EXPECT_EQ(a.interruptIdle, InterruptIdle::Timeout);
    // Hex strings ignore spaces and turn each digit pair into one byte in order, so "ff67" gives
    // 0xff, 0x67. The empty string "" stays in the list as a transfer with no bytes.
    EXPECT_EQ(
        a.interruptIn,
        (std::vector<Bytes>{{0x0a, 0x00, 0xff, 0x67, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00}, {}}));
    EXPECT_EQ(a.bulk, BulkMode::None);
    EXPECT_EQ(a.bulkHeader, 8U);
    EXPECT_EQ(a.bulkIn, (std::vector<Bytes>{{0x0a, 0, 3, 0, 'h', 'i', 'j', 'k', 'l', 'm'}}));

    // In the second entry, the serial is written as the bare number 100 and still arrives as the
    // text "100". The slot serials are signed 32-bit values.
    const InstrumentConfig& b = file.instruments[1];
    EXPECT_EQ(b.product, 0x0009);
    EXPECT_EQ(b.serial, "100");
    EXPECT_EQ(b.slots, (std::map<unsigned, int32_t>{{0, 4711}, {3, -4712}}));
    EXPECT_EQ(b.modelSerial, 100);
    // Defaults of what was left out.
    EXPECT_EQ(b.vendor, 0x5C1B);
    EXPECT_FALSE(b.model.has_value());
    EXPECT_TRUE(b.present);
    EXPECT_EQ(b.acknowledge, 1);
    EXPECT_EQ(b.latencyUs, 0U);
    EXPECT_EQ(b.interruptIdle, InterruptIdle::ZeroLength);
    EXPECT_EQ(b.bulk, BulkMode::Loopback);
    EXPECT_EQ(b.bulkHeader, 4U);
}

TEST(BusFileParse, EmptyBusForms) {
    // Empty text, a comment alone, a key with no value and an empty list all mean a bus without
    // instruments, not an error.
    for (const char* text : {"", "# nothing\n", "instruments:\n", "instruments: []\n"}) {
        SCOPED_TRACE(text);
        const BusFile file = parseBusFile(text, "bus.yaml");
        EXPECT_TRUE(file.ok()) << file.error;
        EXPECT_TRUE(file.instruments.empty());
    }
}

// `line` counts from 1 over the whole parsed text, with the two head lines included. `says` is a
// fragment the error message must contain.
struct BadFile {
    const char* name;
    std::string body;  // follows "instruments:\n  - product: 0x21\n" on line 3
    int line;
    const char* says;
};

TEST(BusFileParse, BadInputNamesFileAndLine) {
    const std::string head = "instruments:\n  - product: 0x21\n";
    const BadFile cases[] = {
        {"product not a number", "    serial: \"1\"\n  - product: abc\n    serial: \"2\"\n", 4,
         "product"},
        {"product too large", "    serial: \"1\"\n  - product: 0x10000\n    serial: \"2\"\n", 4,
         "out of range"},
        {"vendor negative", "    serial: \"1\"\n    vendor: -1\n", 4, "out of range"},
        {"huge number", "    serial: \"1\"\n    acknowledge: 99999999999999999999999\n", 4,
         "out of range"},
        {"latency below zero", "    serial: \"1\"\n    latency_us: -5\n", 4, "out of range"},
        {"serial missing", "    model: \"x\"\n", 2, "serial"},
        {"serial a list", "    serial: [1]\n", 3, "serial"},
        {"present not boolean", "    serial: \"1\"\n    present: maybe\n", 4, "true or false"},
        {"slot 8", "    serial: \"1\"\n    slots: {8: 1}\n", 4, "out of range"},
        {"slot negative", "    serial: \"1\"\n    slots:\n      -1: 1\n", 5, "out of range"},
        {"slot serial huge", "    serial: \"1\"\n    slots: {1: 0x100000000}\n", 4, "out of range"},
        {"odd hex", "    serial: \"1\"\n    interrupt_in: [\"0a0\"]\n", 4, "odd"},
        {"not hex", "    serial: \"1\"\n    bulk_in:\n      - \"0g\"\n", 5, "hex"},
        {"hex not a list", "    serial: \"1\"\n    bulk_in: \"00\"\n", 4, "list"},
        {"register byte 256", "    serial: \"1\"\n    registers:\n      \"1\": [1, 256]\n", 5,
         "out of range"},
        {"register id too large", "    serial: \"1\"\n    registers:\n      \"0x10000\": 1\n", 5,
         "0..65535"},
        {"register channel bad", "    serial: \"1\"\n    registers:\n      \"1:x\": 1\n", 5,
         "channel"},
        {"register integer too large",
         "    serial: \"1\"\n    registers:\n      \"1\": 0x100000000\n", 5, "out of range"},
        {"register given twice",
         "    serial: \"1\"\n    registers:\n      \"0x10\": 1\n      \"16\": 2\n", 6, "twice"},
        {"event without id", "    serial: \"1\"\n    events:\n      - {value: 1}\n", 5, "id"},
        {"event unknown key", "    serial: \"1\"\n    events:\n      - {id: 1, qualifer: 1}\n", 5,
         "qualifer"},
        {"unknown key", "    serial: \"1\"\n    modle: \"x\"\n", 4, "modle"},
        {"key twice", "    serial: \"1\"\n    serial: \"2\"\n", 4, "twice"},
        {"interrupt_idle word", "    serial: \"1\"\n    interrupt_idle: never\n", 4,
         "zero-length or timeout"},
        {"bulk word", "    serial: \"1\"\n    bulk: echo\n", 4, "loopback or none"},
        {"bulk_header 6", "    serial: \"1\"\n    bulk_header: 6\n", 4, "4 or 8"},
        {"broken yaml", "    serial: [\"1\"\n    model: x\n", 4, "flow"},
        {"entry not a map", "    serial: \"1\"\n  - 5\n", 4, "map"},
        // A quote left open swallows the rest of the file into one text.
        {"double quote unterminated", "    serial: \"1\n  - [\n", 3, "closing quote"},
        {"single quote unterminated", "    serial: \"1\"\n    model: 'x\n", 4, "closing quote"},
        {"quoted key unterminated", "    serial: \"1\"\n    registers:\n      \"0x10: 1\n", 5,
         "closing quote"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failing case must report one error and also drop every instrument, including the
        // valid first entry.
        const BusFile file = parseBusFile(head + c.body, "dir/bus.yaml");
        ASSERT_FALSE(file.ok());
        EXPECT_TRUE(file.instruments.empty());
        // rfind(prefix, 0) == 0 is a starts-with test, so the file name and line must come first
        // in the message, as "dir/bus.yaml:4:".
        const std::string prefix = "dir/bus.yaml:" + std::to_string(c.line) + ":";
        EXPECT_EQ(file.error.rfind(prefix, 0), 0U) << file.error;
        EXPECT_NE(file.error.find(c.says), std::string::npos) << file.error;
    }
}

// Quotes that close, also around escaped and doubled quote characters and after a
// byte-order mark and multi-byte characters, are ordinary texts.
TEST(BusFileParse, ClosedQuotesWithQuotesInsideAreTexts) {
    // The text starts with a UTF-8 byte-order mark, which must be skipped before "instruments".
    // The first serial holds multi-byte UTF-8 characters.
    const BusFile file = parseBusFile(
        "\xEF\xBB\xBFinstruments:\n"
        "  - product: 0x20\n"
        "    serial: \"\xC3\xA4\xE2\x82\xAC\"\n"
        "  - product: 0x21\n"
        "    serial: '1'\n"
        "    model: \"say \\\"hi\\\" \\\\\"\n"
        "  - {product: 0x22, serial: 'it''s', model: \"#'\"}\n",
        "q.yaml");
    ASSERT_TRUE(file.ok()) << file.error;
    ASSERT_EQ(file.instruments.size(), 3U);
    EXPECT_EQ(file.instruments[1].model, "say \"hi\" \\");
    // Inside single quotes a doubled '' stands for one quote. A '#' inside quotes does not start a
    // comment.
    EXPECT_EQ(file.instruments[2].serial, "it's");
    EXPECT_EQ(file.instruments[2].model, "#'");
}

TEST(BusFileParse, ProductMissingAndWrongShapesAtTopLevel) {
    struct Case {
        const char* name;
        const char* text;
        int line;
    };
    // These errors lie outside any instrument's fields, so their line is where the entry, the
    // value or the key begins.
    const Case cases[] = {
        {"product missing", "instruments:\n  - serial: \"1\"\n", 2},
        {"instruments not a list", "instruments: 5\n", 1},
        {"top level a list", "- 1\n- 2\n", 1},
        {"unknown top-level key", "instruments: []\nextra: 1\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BusFile file = parseBusFile(c.text, "b.yaml");
        ASSERT_FALSE(file.ok());
        EXPECT_EQ(file.error.rfind("b.yaml:" + std::to_string(c.line) + ":", 0), 0U) << file.error;
    }
}

TEST(BusFileRead, MissingFileIsAnErrorNamingIt) {
    // A file that cannot be opened has no line to report. The message is the path, "cannot be
    // opened" and the text of the errno that opening set.
    const BusFile file = readBusFile("/nonexistent/folder/bus.yaml");
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error, "/nonexistent/folder/bus.yaml: cannot be opened: " +
                              std::string(std::strerror(ENOENT)));
}

// Mangled copies of a valid file must give instruments or an error, never a crash or an
// escaping exception; the fuzz target goes further.
TEST(BusFileParse, MangledTextNeverEscapes) {
    const std::string original = FULL_FILE;
    // The seed is fixed, so every run mangles the text in the same way and a failure can be
    // repeated. Dropping the low 8 bits of each value discards the bits of this generator that
    // repeat with the shortest periods.
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525 + 1013904223;
        return seed >> 8;
    };
    // These characters change how YAML reads the text: colons, dashes, brackets, braces, both
    // quotes, spaces, newlines, the comment sign and commas. The digits and the letters of `stall`
    // and 0x reach the file's own value forms.
    const std::string alphabet = "0x:-[]{}\"' \n#,9fstall";
    for (int round = 0; round < 3000; ++round) {
        std::string text = original;
        // Each round makes 1 to 4 single-character replacements, so the text keeps its length and
        // every index stays in range.
        for (int edits = 1 + static_cast<int>(next() % 4); edits > 0; --edits) {
            text[next() % text.size()] = alphabet[next() % alphabet.size()];
        }
        const BusFile file = parseBusFile(text, "m.yaml");
        if (!file.ok()) {
            // An accepted text needs no check. A refused one must still begin its error with the
            // file name.
            EXPECT_EQ(file.error.rfind("m.yaml", 0), 0U) << file.error;
        }
    }
}

// The demo bus must stay readable and show what it promises: a carrier whose slots name
// modules that are on the bus, and pending events.
TEST(BusFileRead, DemoBusIsValid) {
    // The demo bus path comes from the TARVEK_DEMO_BUS macro, so the test reads the same file the
    // build points at.
    const BusFile file = readBusFile(TARVEK_DEMO_BUS);
    ASSERT_TRUE(file.ok()) << file.error;
    std::set<std::string> serials;
    for (const auto& instrument : file.instruments) {
        // The serials pass through stoi and back to text, so "004711" becomes "4711" and matches
        // the slot serial 4711. This step needs every demo serial to begin with digits, because
        // stoi throws otherwise.
        serials.insert(std::to_string(std::stoi(instrument.serial)));
    }
    bool carrier = false;
    bool events = false;
    for (const auto& instrument : file.instruments) {
        events = events || !instrument.events.empty();
        // Every carrier must list exactly two slots, and each slot serial must belong to an
        // instrument on the same bus.
        if (isCarrier(instrument.product)) {
            carrier = true;
            EXPECT_EQ(instrument.slots.size(), 2U);
            for (const auto& [slot, serial] : instrument.slots) {
                EXPECT_TRUE(serials.contains(std::to_string(serial))) << "slot " << slot;
            }
        }
    }
    // Both flags must be set: at least one carrier, and at least one instrument with pending
    // events.
    EXPECT_TRUE(carrier);
    EXPECT_TRUE(events);
}

}  // namespace
}  // namespace tarvek::transport::simulated
