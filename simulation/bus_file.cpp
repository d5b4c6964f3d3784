// The simulated-bus file format. Every value is checked for type and range so that a typo in
// a hand-written file is named with its line instead of turning into a strange instrument.
#include "simulation/bus_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <set>
#include <system_error>

#include "simulation/shared_state.h"

namespace tarvek::transport::simulated {
namespace {

constexpr std::size_t TRANSFER_MAX = 65536;  // the largest transfer a pipe carries
constexpr std::size_t REGISTER_MAX = 65535;  // the largest a control transfer moves
// The bound of a register id and of its channel.
constexpr int64_t U16_MAX = std::numeric_limits<uint16_t>::max();
// I32_MIN together with U32_MAX lets a number register be written signed or unsigned: -1 and
// 0xFFFFFFFF both give four bytes 0xFF.
constexpr int64_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int64_t U32_MAX = std::numeric_limits<uint32_t>::max();

// Internal to this file: thrown at the first fault, caught in parseBusFile.
struct Problem {
    int line = 0;  // 1-based; 0 when unknown
    std::string text;
};

// yaml-cpp counts lines from 0; the messages count from 1.
[[noreturn]] void fail(const YAML::Node& node, std::string text) {
    throw Problem{node.Mark().line + 1, std::move(text)};
}

std::string where(std::string_view key) {
    return std::string(key) + ": ";
}

// A whole scalar as a number: optional sign, then decimal digits or 0x and hex digits.
std::optional<int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Only "0x" followed by at least one more character switches to hex. "-0x10" gives -16, while
    // "0x" alone stays decimal and fails below on the 'x'.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars takes no sign of its own for an unsigned result. This test refuses an empty text
    // and a second sign or a blank, so "+-5", " 5" and "-" are not numbers.
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The whole scalar must be digits, so "12abc" is no number. On overflow, from_chars still
    // moves past every digit, so a huge number passes this test and is caught below.
    if (end != text.data() + text.size()) {
        return std::nullopt;
    }
    // Beyond 2^62 no field fits anyway: report it as out of range, not as a non-number.
    constexpr uint64_t HUGE_VALUE = uint64_t{1} << 62;
    // Any magnitude above 2^62 is clamped to ±2^62, which lies outside every range a caller asks
    // for. So "99999999999999999999" is reported as out of range, quoting its own text.
    if (error == std::errc::result_out_of_range || magnitude > HUGE_VALUE) {
        return negative ? -static_cast<int64_t>(HUGE_VALUE) : static_cast<int64_t>(HUGE_VALUE);
    }
    if (error != std::errc{}) {
        return std::nullopt;
    }
    // The magnitude is at most 2^62 here, so both the cast and the negation stay within int64_t.
    const auto value = static_cast<int64_t>(magnitude);
    return negative ? -value : value;
}

// YAML gives an untagged plain scalar the tag "?" and a quoted one "!", so this tells stall from
// "stall" and 5 from "5".
bool isPlain(const YAML::Node& node) {
    return node.Tag() == "?";
}

const std::string& scalarOf(const YAML::Node& node, std::string_view key, const char* expected) {
    if (!node.IsScalar()) {
        fail(node, where(key) + "expected " + expected);
    }
    return node.Scalar();
}

// The message quotes the text as written: for a uint16_t field, "70000" gives "vendor: 70000 is
// out of range 0..65535".
int64_t integerOf(const YAML::Node& node, std::string_view key, int64_t low, int64_t high) {
    const std::string& text = scalarOf(node, key, "a number");
    const auto value = parseInteger(text);
    if (!value) {
        fail(node, where(key) + "expected a number, found \"" + text + "\"");
    }
    if (*value < low || *value > high) {
        fail(node, where(key) + text + " is out of range " + std::to_string(low) + ".." +
                       std::to_string(high));
    }
    return *value;
}

// The range comes from T itself, so the cast after the check never changes the value.
template <typename T>
T numberOf(const YAML::Node& node, std::string_view key) {
    return static_cast<T>(
        integerOf(node, key, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

std::string textOf(const YAML::Node& node, std::string_view key) {
    return scalarOf(node, key, "a text");
}

bool booleanOf(const YAML::Node& node, std::string_view key) {
    bool value = false;
    // The YAML library's bool conversion decides which spellings count as true or false. A map or
    // a list is refused before the conversion is asked.
    if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
        fail(node, where(key) + "expected true or false");
    }
    return value;
}

// Quoted and plain words are both accepted, by exact text. The list of allowed words grows as each
// is tried, so a miss names them all, as in "bulk: expected loopback or none".
std::string wordOf(const YAML::Node& node, std::string_view key,
                   std::initializer_list<std::string_view> words) {
    std::string list;
    for (const auto word : words) {
        if (node.IsScalar() && node.Scalar() == word) {
            return node.Scalar();
        }
        list += (list.empty() ? "" : " or ") + std::string(word);
    }
    fail(node, where(key) + "expected " + list);
}

// Blanks may stand anywhere between the digits, and both cases are taken: "0a 1B" gives the bytes
// 0x0A and 0x1B, and an empty text gives no bytes.
std::vector<uint8_t> hexOf(const YAML::Node& node, std::string_view key) {
    const std::string& text = scalarOf(node, key, "a text of hex digits");
    std::string digits;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            fail(node, where(key) + "'" + std::string(1, c) + "' is not a hex digit");
        }
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0) {
        fail(node, where(key) + "odd number of hex digits");
    }
    if (digits.size() / 2 > TRANSFER_MAX) {
        fail(node, where(key) + "longer than a transfer (65536 bytes)");
    }
    std::vector<uint8_t> bytes(digits.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each pair is two digits already checked as hex, so the conversion cannot fail, and its
        // result is not looked at.
        std::from_chars(digits.data() + 2 * i, digits.data() + 2 * i + 2, bytes[i], 16);
    }
    return bytes;
}

// Each list item is one transfer, in order: an empty list gives none, and an empty text gives a
// transfer of zero bytes.
std::vector<std::vector<uint8_t>> transfersOf(const YAML::Node& node, std::string_view key) {
    if (!node.IsSequence()) {
        fail(node, where(key) + "expected a list of hex texts");
    }
    std::vector<std::vector<uint8_t>> transfers;
    for (const auto& item : node) {
        transfers.push_back(hexOf(item, key));
    }
    return transfers;
}

// Without a colon the channel is 0, so "5" and "5:0" name the same register and the second is
// refused as given twice. "0x10:2" gives id 16, channel 2; a second colon falls into the channel
// part and fails as a non-number.
RegisterKey registerKeyOf(const YAML::Node& node) {
    const std::string& text = scalarOf(node, "registers", "\"ID\" or \"ID:CHANNEL\"");
    const auto colon = text.find(':');
    const auto part = [&](std::string_view piece, const char* what) {
        const auto value = parseInteger(piece);
        if (!value || *value < 0 || *value > U16_MAX) {
            fail(node, std::string("registers: ") + what + " of \"" + text +
                           "\" must be a number 0..65535");
        }
        return static_cast<uint16_t>(*value);
    };
    if (colon == std::string::npos) {
        return {part(text, "the id"), 0};
    }
    const std::string_view whole(text);
    return {part(whole.substr(0, colon), "the id"), part(whole.substr(colon + 1), "the channel")};
}

// The order of the tests decides the kind. A list gives one byte per item, and a plain stall marks
// a stall. A plain number gives four bytes, lowest first. Any other scalar, a quoted "stall" or
// "12" among them, gives its own characters as bytes, so "12" becomes 0x31 0x32.
RegisterContent registerContentOf(const YAML::Node& node) {
    RegisterContent content;
    if (node.IsSequence()) {
        for (const auto& item : node) {
            content.bytes.push_back(static_cast<uint8_t>(integerOf(item, "registers", 0, 255)));
        }
    } else if (node.IsScalar() && isPlain(node) && node.Scalar() == "stall") {
        content.stall = true;
    } else if (node.IsScalar() && isPlain(node) && parseInteger(node.Scalar())) {
        // The cast wraps negatives into 32 bits: 0x12345678 gives 78 56 34 12, and -2 gives FE FF
        // FF FF.
        const auto value = static_cast<uint32_t>(integerOf(node, "registers", I32_MIN, U32_MAX));
        for (int i = 0; i < 4; ++i) {
            content.bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    } else if (node.IsScalar()) {
        content.bytes.assign(node.Scalar().begin(), node.Scalar().end());
    } else {
        fail(node, "registers: expected a list of bytes, a text, a number or stall");
    }
    if (content.bytes.size() > REGISTER_MAX) {
        fail(node, "registers: longer than a control transfer (65535 bytes)");
    }
    return content;
}

std::map<RegisterKey, RegisterContent> registersOf(const YAML::Node& node) {
    if (!node.IsMap()) {
        fail(node, "registers: expected a map of register ids");
    }
    std::map<RegisterKey, RegisterContent> registers;
    for (const auto& entry : node) {
        const RegisterKey key = registerKeyOf(entry.first);
        // emplace keeps the first content, and a key given twice is reported at the repeated key's
        // line.
        if (!registers.emplace(key, registerContentOf(entry.second)).second) {
            fail(entry.first, "registers: \"" + entry.first.Scalar() + "\" is given twice");
        }
    }
    return registers;
}

EventRecord eventOf(const YAML::Node& node) {
    if (!node.IsMap()) {
        fail(node, "events: expected {id: ..., value: ..., qualifier: ...}");
    }
    // value and qualifier keep EventRecord's own defaults when absent; only id is required.
    EventRecord record;
    bool hasId = false;
    for (const auto& entry : node) {
        const std::string& name = scalarOf(entry.first, "events", "a key");
        if (name == "id") {
            record.id = numberOf<uint16_t>(entry.second, "events: id");
            hasId = true;
        } else if (name == "value") {
            record.value = numberOf<int32_t>(entry.second, "events: value");
        } else if (name == "qualifier") {
            record.qualifier = numberOf<uint16_t>(entry.second, "events: qualifier");
        } else {
            fail(entry.first, "events: unknown key \"" + name + "\"");
        }
    }
    if (!hasId) {
        fail(node, "events: an event needs an id");
    }
    return record;
}

std::map<unsigned, int32_t> slotsOf(const YAML::Node& node) {
    if (!node.IsMap()) {
        fail(node, "slots: expected a map of slot numbers 0..7 to serial numbers");
    }
    std::map<unsigned, int32_t> slots;
    for (const auto& entry : node) {
        // A slot is checked against CARRIER_SLOT_COUNT before the duplicate test, so an
        // out-of-range slot is reported as out of range even when it is repeated.
        const auto slot =
            static_cast<unsigned>(integerOf(entry.first, "slots", 0, CARRIER_SLOT_COUNT - 1));
        if (!slots.emplace(slot, numberOf<int32_t>(entry.second, "slots")).second) {
            fail(entry.first, "slots: slot " + std::to_string(slot) + " is given twice");
        }
    }
    return slots;
}

// Each known key sets one field of config, and each key is read once per instrument because
// instrumentOf refuses repeats. An unknown key throws without a line because only the value node
// is at hand here; instrumentOf supplies the key's line.
void readKey(InstrumentConfig& config, const std::string& name, const YAML::Node& value) {
    if (name == "product") {
        config.product = numberOf<uint16_t>(value, name);
    } else if (name == "serial") {
        config.serial = textOf(value, name);
    } else if (name == "vendor") {
        config.vendor = numberOf<uint16_t>(value, name);
    } else if (name == "model") {
        config.model = textOf(value, name);
    } else if (name == "present") {
        config.present = booleanOf(value, name);
    } else if (name == "acknowledge") {
        config.acknowledge = numberOf<int32_t>(value, name);
    } else if (name == "latency_us") {
        config.latencyUs = numberOf<uint32_t>(value, name);
    } else if (name == "registers") {
        config.registers = registersOf(value);
    } else if (name == "events") {
        if (!value.IsSequence()) {
            fail(value, "events: expected a list of events");
        }
        for (const auto& item : value) {
            config.events.push_back(eventOf(item));
        }
    } else if (name == "interrupt_idle") {
        // Only the two listed words pass wordOf, so anything but timeout here is zero-length.
        config.interruptIdle = wordOf(value, name, {"zero-length", "timeout"}) == "timeout"
                                   ? InterruptIdle::Timeout
                                   : InterruptIdle::ZeroLength;
    } else if (name == "interrupt_in") {
        config.interruptIn = transfersOf(value, name);
    } else if (name == "bulk") {
        config.bulk = wordOf(value, name, {"loopback", "none"}) == "none" ? BulkMode::None
                                                                          : BulkMode::Loopback;
    } else if (name == "bulk_header") {
        // The header size is written as the word 4 or 8 and read as text, not through integerOf.
        config.bulkHeader = wordOf(value, name, {"4", "8"}) == "8" ? 8U : 4U;
    } else if (name == "bulk_in") {
        config.bulkIn = transfersOf(value, name);
    } else if (name == "slots") {
        config.slots = slotsOf(value);
    } else if (name == "model_serial") {
        config.modelSerial = numberOf<int32_t>(value, name);
    } else {
        throw Problem{0, "unknown key \"" + name + "\""};
    }
}

InstrumentConfig instrumentOf(const YAML::Node& node) {
    if (!node.IsMap()) {
        fail(node, "instruments: each entry must be a map with product and serial");
    }
    InstrumentConfig config;
    // Keys are collected to refuse repeats and to check, after the loop, that product and serial
    // were given. Every other field keeps InstrumentConfig's default.
    std::set<std::string> seen;
    for (const auto& entry : node) {
        const std::string& name = scalarOf(entry.first, "instruments", "a key");
        if (!seen.insert(name).second) {
            fail(entry.first, name + ": given twice");
        }
        try {
            readKey(config, name, entry.second);
        } catch (Problem& problem) {
            // Only a problem with no line takes the key's line; one that names a deeper node keeps
            // its own.
            if (problem.line == 0) {
                problem.line = entry.first.Mark().line + 1;
            }
            throw;
        }
    }
    if (!seen.contains("product")) {
        fail(node, "an instrument needs a product");
    }
    if (!seen.contains("serial")) {
        fail(node, "an instrument needs a serial");
    }
    return config;
}

// What an instrument holds when it arrives must fit in the state that every process of the
// bus shares.
void requireRoomFor(const InstrumentConfig& config, const YAML::Node& node) {
    // The instrument is built and encoded exactly as it would be shared, and the encoding's size
    // is measured against SHARED_STATE_CAPACITY. The problem is placed at the instrument's entry.
    std::vector<uint8_t> state;
    Instrument(config).encodeState(state);
    if (state.size() > SHARED_STATE_CAPACITY) {
        fail(node, "the registers, events and transfers of this instrument take " +
                       std::to_string(state.size()) + " bytes, more than the " +
                       std::to_string(SHARED_STATE_CAPACITY) + " that an instrument holds");
    }
}

// Whether the quoted scalar that opens at `open` in `text` closes before the end. Escapes
// (\" in double quotes, '' in single ones) do not close it.
bool quoteCloses(std::string_view text, std::size_t open) {
    // Scanning runs to the end of the whole text, not just the line, because a quoted YAML scalar
    // may span lines. For example, 'it''s' closes only at its last quote, and so does "a\"b".
    const char quote = text[open];
    for (std::size_t at = open + 1; at < text.size(); ++at) {
        if (quote == '"' && text[at] == '\\') {
            ++at;
        } else if (text[at] == quote) {
            if (quote == '\'' && at + 1 < text.size() && text[at + 1] == '\'') {
                ++at;
            } else {
                return true;
            }
        }
    }
    return false;
}

// The YAML reader takes a quote left open as a text that runs to the end of the file, which
// turns the rest of the file into one value; such a file is refused at the quote's line.
void requireClosedQuotes(const YAML::Node& node, std::string_view text) {
    if (node.IsScalar()) {
        // The node's offset from the start of the text; a negative position is taken as 0.
        const auto open = static_cast<std::size_t>(std::max(node.Mark().pos, 0));
        // Only a non-plain scalar whose byte at that offset is a quote is checked; any other
        // opening is left alone.
        if (!isPlain(node) && open < text.size() && (text[open] == '"' || text[open] == '\'') &&
            !quoteCloses(text, open)) {
            fail(node, "a quoted text has no closing quote");
        }
    } else if (node.IsMap()) {
        for (const auto& entry : node) {
            requireClosedQuotes(entry.first, text);
            requireClosedQuotes(entry.second, text);
        }
    } else if (node.IsSequence()) {
        for (const auto& item : node) {
            requireClosedQuotes(item, text);
        }
    }
}

// An empty file has a null root and yields no instruments and no error, and so does "instruments:"
// with nothing after it. Each instrument is checked for room right after it is read, so the first
// one that is too large stops the parse.
std::vector<InstrumentConfig> busOf(const YAML::Node& root) {
    std::vector<InstrumentConfig> instruments;
    if (root.IsNull()) {
        return instruments;
    }
    if (!root.IsMap()) {
        fail(root, "expected a map with the key instruments");
    }
    for (const auto& entry : root) {
        const std::string& name = scalarOf(entry.first, "top level", "a key");
        if (name != "instruments") {
            fail(entry.first, "unknown key \"" + name + "\"");
        }
        if (entry.second.IsNull()) {
            continue;
        }
        if (!entry.second.IsSequence()) {
            fail(entry.second, "instruments: expected a list");
        }
        for (const auto& item : entry.second) {
            instruments.push_back(instrumentOf(item));
            requireRoomFor(instruments.back(), item);
        }
    }
    return instruments;
}

// Gives "bus.yaml:12: text", or "bus.yaml: text" when the line is 0.
std::string located(std::string_view fileName, int line, const std::string& text) {
    std::string message(fileName);
    if (line > 0) {
        message += ":" + std::to_string(line);
    }
    return message + ": " + text;
}

// Closes the file however reading ends.
struct OpenFile {
    // Negative when open failed; then nothing is closed.
    int descriptor;
    ~OpenFile() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
};

// The whole content of `file` into `text`; empty, or what failed with the system's reason.
// A folder opens but cannot be read ("Is a directory"), so reading is checked as well.
std::string readWholeFile(const std::filesystem::path& file, std::string& text) {
    // errno is read when the lambda runs, right after the failed call and before anything else can
    // change it.
    const auto reason = [] { return std::generic_category().message(errno); };
    const OpenFile opened{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (opened.descriptor < 0) {
        return "cannot be opened: " + reason();
    }
    std::array<char, 65536> buffer;
    // Reads in 64 KiB pieces until read returns 0 at the end. A read cut off by a signal is tried
    // again; any other failure is reported.
    for (;;) {
        const ssize_t got = ::read(opened.descriptor, buffer.data(), buffer.size());
        if (got == 0) {
            return {};
        }
        if (got > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            return "cannot be read: " + reason();
        }
    }
}

}  // namespace

// Never throws: every exception, whether from this file's checks, from the YAML library or from
// the standard library, becomes one located message. When the result is not ok, its instruments
// are cleared, so a caller gets either a full list or an error.
BusFile parseBusFile(std::string_view text, std::string_view fileName) noexcept {
    BusFile result;
    try {
        // Syntax errors throw YAML exceptions that carry the position, which the handler below
        // turns into a line.
        const YAML::Node root = YAML::Load(std::string(text));
        // The reader's positions count the text without its byte-order mark.
        constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
        // This check runs before busOf, so a quote left open is named at its own line rather than
        // by whatever error the swallowed rest would give.
        requireClosedQuotes(
            root, text.starts_with(BYTE_ORDER_MARK) ? text.substr(BYTE_ORDER_MARK.size()) : text);
        result.instruments = busOf(root);
    } catch (const Problem& problem) {
        result.error = located(fileName, problem.line, problem.text);
    } catch (const YAML::Exception& problem) {
        result.error = located(fileName, problem.mark.line + 1, problem.msg);
    } catch (const std::exception& problem) {
        result.error = located(fileName, 0, problem.what());
    } catch (...) {
        result.error = located(fileName, 0, "cannot be read");
    }
    if (!result.ok()) {
        result.instruments.clear();
    }
    return result;
}

BusFile readBusFile(const std::filesystem::path& file) noexcept {
    try {
        std::string text;
        if (const std::string error = readWholeFile(file, text); !error.empty()) {
            // File errors carry the path and the system's reason, as in "bus.yaml: cannot be
            // opened: No such file or directory".
            return BusFile{.instruments = {}, .error = file.string() + ": " + error};
        }
        return parseBusFile(text, file.string());
    } catch (const std::exception& problem) {
        // Reading can throw, for one when allocating the text; that too becomes an error instead
        // of escaping this noexcept function.
        return BusFile{.instruments = {}, .error = file.string() + ": " + problem.what()};
    }
}

}  // namespace tarvek::transport::simulated
