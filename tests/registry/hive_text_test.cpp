// The REGEDIT4 text form of a hive. Catches: a value type or byte lost or changed in a round
// trip (text that needs hex, a dword that is not 4 bytes, the default value, escapes,
// non-ASCII bytes), output that regedit would not write (line wrapping, section order), a
// regedit file read wrongly (CRLF, continuations, repeated sections), and broken input that
// is accepted, crashes, or is reported at the wrong line.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "platform/registry/hive_parser.h"
#include "platform/registry/hive_writer.h"
#include "tests/test_names.h"

namespace tarvek::registry {
namespace {

using tarvek::testing::PrintTo;
using tarvek::testing::RowName;

using Bytes = std::vector<uint8_t>;

// Copies the characters as raw bytes with no terminator, for data that must not end in a zero;
// bytes("ab") is {0x61,0x62}.
Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
// Appends exactly one zero byte, the shape a REG_SZ needs to be written as quoted text; sz("") is
// {0}, which the table expects written as "".
Bytes sz(std::string_view text) {
    Bytes data = bytes(text);
    data.push_back(0);
    return data;
}

// Follows the path one name at a time through findSubKey and returns null as soon as a level is
// missing. The null check comes before each lookup so that a missing middle key never gets
// dereferenced. An empty path returns the root itself. The export test below looks keys up in a
// different case than the file uses, so it depends on findSubKey ignoring case.
const HiveKey* walk(const HiveKey& root, std::initializer_list<std::string_view> path) {
    const HiveKey* node = &root;
    for (std::string_view name : path) {
        if (node == nullptr)
            return nullptr;
        node = node->findSubKey(name);
    }
    return node;
}

// Uses EXPECT rather than ASSERT, so a refused text records its message and the test goes on with
// an empty HiveKey. Later walk calls then return null, and the caller's ASSERT fails cleanly.
HiveKey parseOrFail(std::string_view text) {
    HiveParseResult parsed = parseHiveText(text, MACHINE_ROOT_NAME, "test.reg");
    EXPECT_TRUE(parsed.root.has_value()) << parsed.message;
    return parsed.root ? std::move(*parsed.root) : HiveKey();
}

struct RoundTripCase {
    const char* label;
    std::string name;
    uint32_t type;
    Bytes data;
    std::string expectedLine;  // the value's line as regedit writes it
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ValueReadsBackWithTypeAndBytes) {
    const RoundTripCase& row = GetParam();
    HiveKey root;
    bool added = false;
    // addSubKey reports through its bool out-parameter whether it created the key. The flag is
    // ignored here because the tree starts empty.
    root.addSubKey("Key", added).setValue(row.name, row.type, row.data);

    const std::string text = formatHiveText(root, MACHINE_ROOT_NAME);
    // Putting a newline on both sides makes this match the whole line, so a prefix, a suffix or a
    // wrapped line fails the check.
    EXPECT_NE(text.find("\n" + row.expectedLine + "\n"), std::string::npos) << text;

    const HiveKey parsed = parseOrFail(text);
    const HiveKey* key = walk(parsed, {"Key"});
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->values().size(), 1u);
    EXPECT_EQ(key->values()[0].name, row.name);
    EXPECT_EQ(key->values()[0].type, row.type);
    EXPECT_EQ(key->values()[0].data, row.data);
    // Writing the parsed tree must reproduce the text byte for byte, so the parser has to keep
    // names, order, type and data exactly.
    EXPECT_EQ(formatHiveText(parsed, MACHINE_ROOT_NAME), text);
}

// The rows set the writer's rules. REG_SZ is written as quoted text only when it ends in a single
// zero and holds no other zero, no LF and no CR; otherwise it becomes hex(1). A dword is written
// as dword: only when it is exactly 4 bytes, read little-endian, so {0x78,0x56,0x34,0x12} prints
// as 12345678. Other types use hex(n), with n in unpadded hex. An empty name prints as @.
INSTANTIATE_TEST_SUITE_P(
    Values, RoundTrip,
    ::testing::Values(
        RoundTripCase{"sz", "ModelName", REG_SZ, sz("Scope 3000"), R"("ModelName"="Scope 3000")"},
        RoundTripCase{"sz_empty_text", "Empty", REG_SZ, sz(""), R"("Empty"="")"},
        RoundTripCase{"sz_quotes_and_backslashes", R"(a"b\c)", REG_SZ, sz(R"(C:\Tools\"q")"),
                      R"("a\"b\\c"="C:\\Tools\\\"q\"")"},
        RoundTripCase{"sz_non_ascii_bytes_kept", "Gr\xfc\xdf", REG_SZ, sz("\xe4\xf6\xfc \xff"),
                      "\"Gr\xfc\xdf\"=\"\xe4\xf6\xfc \xff\""},
        RoundTripCase{"sz_tab_stays_text", "Tab", REG_SZ, sz("a\tb"), "\"Tab\"=\"a\tb\""},
        RoundTripCase{"sz_newline_as_hex", "NL", REG_SZ, sz("a\nb"), R"("NL"=hex(1):61,0a,62,00)"},
        RoundTripCase{"sz_carriage_return_as_hex", "CR", REG_SZ, sz("a\r"),
                      R"("CR"=hex(1):61,0d,00)"},
        RoundTripCase{"sz_inner_zero_as_hex", "Z", REG_SZ, Bytes{'a', 0, 'b', 0},
                      R"("Z"=hex(1):61,00,62,00)"},
        RoundTripCase{"sz_without_terminator_as_hex", "Raw", REG_SZ, bytes("ab"),
                      R"("Raw"=hex(1):61,62)"},
        RoundTripCase{"sz_two_terminators_as_hex", "Two", REG_SZ, Bytes{'a', 0, 0},
                      R"("Two"=hex(1):61,00,00)"},
        RoundTripCase{"sz_no_bytes_as_hex", "None", REG_SZ, Bytes{}, R"("None"=hex(1):)"},
        RoundTripCase{"dword", "SnoozeTimer", REG_DWORD, Bytes{0x0a, 0, 0, 0},
                      R"("SnoozeTimer"=dword:0000000a)"},
        RoundTripCase{"dword_little_endian", "D", REG_DWORD, Bytes{0x78, 0x56, 0x34, 0x12},
                      R"("D"=dword:12345678)"},
        RoundTripCase{"dword_of_three_bytes_as_hex", "D3", REG_DWORD, Bytes{1, 2, 3},
                      R"("D3"=hex(4):01,02,03)"},
        RoundTripCase{"binary", "Bin", REG_BINARY, Bytes{0x00, 0xff, 0x10},
                      R"("Bin"=hex:00,ff,10)"},
        RoundTripCase{"binary_empty", "Bin", REG_BINARY, Bytes{}, R"("Bin"=hex:)"},
        RoundTripCase{"expand_sz", "Dir", REG_EXPAND_SZ, sz("%H%"), R"("Dir"=hex(2):25,48,25,00)"},
        RoundTripCase{"multi_sz", "M", REG_MULTI_SZ, Bytes{'a', 0, 'b', 0, 0},
                      R"("M"=hex(7):61,00,62,00,00)"},
        RoundTripCase{"none_type", "N", REG_NONE, Bytes{1}, R"("N"=hex(0):01)"},
        RoundTripCase{"large_type_number", "T", 0x1234abcd, Bytes{}, R"("T"=hex(1234abcd):)"},
        RoundTripCase{"default_value", "", REG_SZ, sz("def"), R"(@="def")"},
        RoundTripCase{"default_dword", "", REG_DWORD, Bytes{1, 0, 0, 0}, R"(@=dword:00000001)"},
        RoundTripCase{"name_of_300_characters", std::string(300, 'n'), REG_SZ, sz("x"),
                      "\"" + std::string(300, 'n') + "\"=\"x\""},
        RoundTripCase{"text_of_5000_characters", "Long", REG_SZ, sz(std::string(5000, 'q')),
                      "\"Long\"=\"" + std::string(5000, 'q') + "\""}),
    RowName());

// The expected text puts every section before its subkeys, including empty ones such as the root
// and SOFTWARE. Each section ends with a blank line. Scope1 comes before scope2 even though scope2
// was added first, so the writer does not use insertion order.
TEST(HiveWriter, WritesRegeditLayoutWithEveryKeyBeforeItsSubkeys) {
    HiveKey root;
    bool added = false;
    // Chaining works because addSubKey returns a reference to the child, whether it was new or
    // already there.
    HiveKey& tarvek =
        root.addSubKey("SOFTWARE", added).addSubKey("Kestrane", added).addSubKey("Tarvek", added);
    tarvek.setValue("SnoozeTimer", REG_DWORD, Bytes{1, 0, 0, 0});
    tarvek.addSubKey("scope2", added);
    tarvek.addSubKey("Scope1", added).setValue("ModelName", REG_SZ, sz("MX-4"));

    EXPECT_EQ(formatHiveText(root, USER_ROOT_NAME),
              "REGEDIT4\n"
              "\n"
              "[HKEY_CURRENT_USER]\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE]\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Kestrane]\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Kestrane\\Tarvek]\n"
              "\"SnoozeTimer\"=dword:00000001\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Kestrane\\Tarvek\\Scope1]\n"
              "\"ModelName\"=\"MX-4\"\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Kestrane\\Tarvek\\scope2]\n"
              "\n");
}

// i*7 truncated to 8 bits gives data that varies across all byte values, so hex digits of every
// kind are wrapped and read back.
TEST(HiveWriter, WrapsHugeHexDataWithinEightyColumnsAndReadsItBack) {
    Bytes blob(100000);
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<uint8_t>(i * 7);
    HiveKey root;
    bool added = false;
    root.addSubKey("Key", added).setValue("Blob", REG_BINARY, blob);

    const std::string text = formatHiveText(root, MACHINE_ROOT_NAME);
    std::istringstream lines(text);
    std::size_t continued = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
        // rfind with position 0 is a starts-with test. Continuation lines are the ones indented by
        // two spaces.
        if (line.rfind("  ", 0) == 0)
            ++continued;
    }
    // 100000/26 is 3846. Wrapping at about 25 bytes per line needs roughly 4000 lines, while a
    // writer that never wraps gives 0 and fails.
    EXPECT_GT(continued, blob.size() / 26);  // about 25 bytes per line, as regedit wraps

    const HiveKey parsed = parseOrFail(text);
    const HiveKey* key = walk(parsed, {"Key"});
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->findValue("Blob")->data, blob);
}

// Covers CRLF endings, a ; comment, upper-case DWORD and hex digits, a backslash continuation, and
// spaces around a value line and its =. It also covers a short dword and a repeated section
// spelled in another case.
TEST(HiveParser, ReadsARegeditExport) {
    const std::string text =
        "REGEDIT4\r\n"
        "\r\n"
        "; provisioned for every user\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek]\r\n"
        "\"SnoozeTimer\"=DWORD:0000000A\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek\\Scope1]\r\n"
        "\"ModelName\"=\"MX-4\"\r\n"
        "\"Blob\"=hex:01,02,\\\r\n"
        "  03,FF\r\n"
        "\"Path\"=hex(2):25,00\r\n"
        "@=\"default\"\r\n"
        "\r\n"
        "[hkey_local_machine\\software\\kestrane\\TARVEK\\scope1]\r\n"
        "\"modelname\"=\"MX-5\"\r\n"
        "  \"Extra\" = dword:1  \r\n";
    const HiveKey root = parseOrFail(text);

    // The case differs from the file on purpose, so lookup must ignore case.
    const HiveKey* tarvek = walk(root, {"software", "KESTRANE", "tarvek"});
    ASSERT_NE(tarvek, nullptr);
    // The key keeps the spelling of its first appearance in the file.
    EXPECT_EQ(root.subKeys()[0].name(), "SOFTWARE");
    EXPECT_EQ(tarvek->findValue("SnoozeTimer")->data, (Bytes{10, 0, 0, 0}));

    ASSERT_EQ(tarvek->subKeys().size(), 1u);
    const HiveKey& scope = tarvek->subKeys()[0];
    EXPECT_EQ(scope.name(), "Scope1");  // the first spelling is kept
    std::vector<std::string> names;
    for (const HiveValue& value : scope.values())
        names.push_back(value.name);
    // The later "modelname" line replaces the data but keeps the first value's name and position.
    // Extra, which is new, goes to the end.
    EXPECT_EQ(names, (std::vector<std::string>{"ModelName", "Blob", "Path", "", "Extra"}));
    EXPECT_EQ(scope.findValue("ModelName")->data, sz("MX-5"));
    EXPECT_EQ(scope.findValue("Blob")->data, (Bytes{1, 2, 3, 0xff}));
    EXPECT_EQ(scope.findValue("Path")->type, REG_EXPAND_SZ);
    EXPECT_EQ(scope.findValue("")->data, sz("default"));
    EXPECT_EQ(scope.findValue("Extra")->data, (Bytes{1, 0, 0, 0}));
}

// Empty text is accepted without a REGEDIT4 header, while a wrong header is refused (see the table
// below).
TEST(HiveParser, EmptyTextIsAnEmptyHive) {
    const HiveKey root = parseOrFail("");
    EXPECT_TRUE(root.subKeys().empty());
    EXPECT_TRUE(root.values().empty());
}

// Builds a section line with the given number of levels; nestedSection(2) is
// "[HKEY_LOCAL_MACHINE\k\k]".
std::string nestedSection(std::size_t levels) {
    std::string line = "[HKEY_LOCAL_MACHINE";
    for (std::size_t i = 0; i < levels; ++i)
        line += "\\k";
    return line + "]";
}

struct BadInputCase {
    const char* label;
    std::string text;
    // The 1-based line at which the parser must report the fault.
    std::size_t line;
    std::string what;  // a part of the message
};

std::string withKey(const std::string& line) {
    return "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Key]\n" + line + "\n";
}

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, IsRefusedWithFileAndLine) {
    const BadInputCase& row = GetParam();
    const HiveParseResult parsed = parseHiveText(row.text, MACHINE_ROOT_NAME, "/etc/m.reg");
    ASSERT_FALSE(parsed.root.has_value());
    EXPECT_EQ(parsed.line, row.line);
    EXPECT_NE(parsed.what.find(row.what), std::string::npos) << parsed.what;
    // The message must be exactly the file name given to the parser, then the line, then what,
    // joined by colons.
    EXPECT_EQ(parsed.message, "/etc/m.reg:" + std::to_string(row.line) + ": " + parsed.what);
}

// A fault inside a continuation is reported at the physical line holding it (6 for the third
// piece). A file that ends right after a continuation backslash is reported at the value's first
// line. The rows put limits at 255 characters for a key name, 16383 for a value name and 512
// levels, refusing one step past each.
INSTANTIATE_TEST_SUITE_P(
    Hives, BadInput,
    ::testing::Values(
        BadInputCase{"other_header", "REGEDIT5\n", 1, "REGEDIT4"},
        BadInputCase{"unicode_export_header", "Windows Registry Editor Version 5.00\r\n", 1,
                     "REGEDIT4"},
        BadInputCase{"zero_byte_in_header", std::string("REGEDIT4\0\n", 10), 1, "REGEDIT4"},
        BadInputCase{"value_before_key", "REGEDIT4\n\n\"a\"=\"b\"\n", 3, "before the first key"},
        BadInputCase{"stray_text", withKey("hello"), 4, "neither"},
        BadInputCase{"section_without_bracket", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n", 2,
                     "closing ]"},
        BadInputCase{"section_of_other_root", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n", 2,
                     "outside HKEY_LOCAL_MACHINE"},
        BadInputCase{"section_root_with_suffix", "REGEDIT4\n[HKEY_LOCAL_MACHINEX\\A]\n", 2,
                     "outside"},
        BadInputCase{"section_empty_level", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 2,
                     "empty key name"},
        BadInputCase{"section_trailing_backslash", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\]\n", 2,
                     "empty key name"},
        BadInputCase{"section_deletion", "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\A]\n", 2, "deletion"},
        BadInputCase{"key_name_of_256",
                     "REGEDIT4\n[HKEY_LOCAL_MACHINE\\" + std::string(256, 'x') + "]\n", 2,
                     "over 255"},
        BadInputCase{"key_name_control", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\a\x01z]\n", 2,
                     "control character"},
        BadInputCase{"nesting_of_513", "REGEDIT4\n" + nestedSection(513) + "\n", 2, "nested"},
        BadInputCase{"value_name_unterminated", withKey("\"abc"), 4, "closing quotation"},
        BadInputCase{"value_name_control", withKey("\"a\x02z\"=\"x\""), 4, "control character"},
        BadInputCase{"value_name_too_long", withKey("\"" + std::string(16384, 'v') + "\"=\"x\""), 4,
                     "over 16383"},
        BadInputCase{"missing_equals", withKey("\"a\" \"x\""), 4, "no ="},
        BadInputCase{"text_unterminated", withKey("\"a\"=\"abc"), 4, "closing quotation"},
        BadInputCase{"text_ends_in_backslash", withKey("\"a\"=\"abc\\"), 4, "closing quotation"},
        BadInputCase{"text_of_100000_unterminated", withKey("\"a\"=\"" + std::string(100000, 'x')),
                     4, "closing quotation"},
        BadInputCase{"unknown_escape", withKey(R"("a"="a\nb")"), 4, "unknown escape"},
        BadInputCase{"text_after_quote", withKey(R"("a"="x" y)"), 4, "after the closing"},
        BadInputCase{"unknown_kind", withKey(R"("a"=qword:1)"), 4, "unknown value data"},
        BadInputCase{"value_deletion", withKey(R"("a"=-)"), 4, "deletion"},
        BadInputCase{"dword_of_nine_digits", withKey(R"("a"=dword:123456789)"), 4, "dword"},
        BadInputCase{"dword_not_hex", withKey(R"("a"=dword:xyz)"), 4, "dword"},
        BadInputCase{"dword_empty", withKey(R"("a"=dword:)"), 4, "dword"},
        BadInputCase{"hex_bad_digit", withKey(R"("a"=hex:01,zz)"), 4, "not a hex digit"},
        BadInputCase{"hex_three_digits", withKey(R"("a"=hex:123)"), 4, "more than two"},
        BadInputCase{"hex_missing_comma", withKey(R"("a"=hex:01 02)"), 4, "without a comma"},
        BadInputCase{"hex_double_comma", withKey(R"("a"=hex:01,,02)"), 4, "empty byte"},
        BadInputCase{"hex_leading_comma", withKey(R"("a"=hex:,01)"), 4, "empty byte"},
        BadInputCase{"hex_trailing_comma", withKey(R"("a"=hex:01,)"), 4, "ends with a comma"},
        BadInputCase{"hex_truncated_at_end_of_file",
                     "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n"
                     "\"a\"=hex:01,\\",
                     4, "cut off"},
        BadInputCase{"hex_fault_in_continuation", withKey("\"a\"=hex:01,\\\n  02,\\\n  zz"), 6,
                     "not a hex digit"},
        BadInputCase{"hex_type_unclosed", withKey(R"("a"=hex(2:01)"), 4, "type number"},
        BadInputCase{"hex_type_not_hex", withKey(R"("a"=hex(g):01)"), 4, "type number"},
        BadInputCase{"hex_type_over_32_bits", withKey(R"("a"=hex(123456789):)"), 4, "type number"},
        BadInputCase{"hex_type_without_colon", withKey(R"("a"=hex(2)01)"), 4, "no :"}),
    RowName());

// At exactly MAX_KEY_DEPTH levels the text must parse, and the writer must emit the deepest
// section path unchanged.
TEST(HiveParser, AcceptsNestingUpToTheLimit) {
    const HiveKey root = parseOrFail("REGEDIT4\n" + nestedSection(MAX_KEY_DEPTH) + "\n");
    const std::string text = formatHiveText(root, MACHINE_ROOT_NAME);
    EXPECT_NE(text.find(nestedSection(MAX_KEY_DEPTH)), std::string::npos);
}

// Damaged copies of a valid hive: each is either refused at a line inside the text, or read
// into a tree that the writer turns into text that reads back to the same text.
TEST(HiveParser, DamagedTextIsRefusedOrRoundTripsExactly) {
    // The base text mixes an escaped quote, a continuation, a default dword, a multi-string and a
    // key with no values, so edits hit many paths in the parser.
    const std::string valid =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek\\Scope1]\n"
        "\"ModelName\"=\"MX \\\"4\\\"\"\n\"Blob\"=hex:01,02,\\\n  03,ff\n@=dword:00000010\n"
        "\"Multi\"=hex(7):61,00,00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\other]\n";
    // Characters that have a meaning in the format, plus a control byte and high bytes, so edits
    // tend to change the structure rather than only the text.
    const std::string alphabet = "\"\\[]=,:@;\n\r\t\x01\x80\xff aZ09hex(dword)-";
    // A fixed seed makes every run apply the same edits, so a failing round can be reproduced.
    std::mt19937 random(20240611);
    std::size_t accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = valid;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // text is never empty here, because the reset below keeps it at least one character,
            // so the modulo never divides by zero.
            const std::size_t at = random() % text.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
                    break;
                default:
                    // erase clips the count at the end of the string, so deleting up to 8
                    // characters near the end is allowed.
                    text.erase(at, 1 + random() % 8);
                    break;
            }
            if (text.empty())
                text = "R";
        }
        const HiveParseResult parsed = parseHiveText(text, MACHINE_ROOT_NAME, "m.reg");
        if (!parsed.root) {
            // A text with n newlines has at most n+1 lines, so the reported line must fall within
            // 1..n+1.
            const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
            EXPECT_GE(parsed.line, 1u);
            EXPECT_LE(parsed.line, lines + 1) << parsed.message;
            continue;
        }
        ++accepted;
        // The damaged input itself may differ from the writer's form (case, spacing, CRLF), so the
        // check compares the first written text with the text written after a second parse.
        const std::string written = formatHiveText(*parsed.root, MACHINE_ROOT_NAME);
        const HiveParseResult again = parseHiveText(written, MACHINE_ROOT_NAME, "m.reg");
        ASSERT_TRUE(again.root.has_value()) << again.message << "\n" << written;
        EXPECT_EQ(formatHiveText(*again.root, MACHINE_ROOT_NAME), written);
    }
    // Without this, damage that always caused refusal would pass while never exercising the
    // round-trip branch.
    EXPECT_GT(accepted, 100u);  // the damage must also produce readable hives to compare
}

}  // namespace
}  // namespace tarvek::registry
