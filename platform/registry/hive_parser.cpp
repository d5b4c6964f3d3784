// Reads REGEDIT4 text into a hive tree. The parser is strict about structure (a hive that it
// half understood would be rewritten without the parts it skipped) and lenient only where
// regedit itself varies: CRLF or LF line ends, blanks around tokens, letter case of the
// data-kind words, repeated sections of one key.
#include "platform/registry/hive_parser.h"

#include <utility>

namespace tarvek::registry {

namespace {

// Compared with the first line after trimRight, so blanks after it pass, while blanks before it or
// any other letter case fail.
constexpr std::string_view HEADER = "REGEDIT4";
// Bytes that parseDword emits for each dword value, lowest byte first.
constexpr uint32_t DWORD_SIZE = 4;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Only spaces and tabs count as blanks; nextLine has already taken off the one carriage return
// that a CRLF line end leaves.
std::string_view trimLeft(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view trimRight(std::string_view text) {
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Gives -1 for any character that is not a hex digit, so callers test the sign instead of checking
// the character first.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The size check comes first so that substr always yields exactly prefix.size() characters to
// compare.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && sameName(text.substr(0, prefix.size()), prefix);
}

// Reads up to 8 hex digits as a 32-bit number; false for none, more, or another character.
bool parseHex32(std::string_view digits, uint32_t& value) {
    // At most 8 digits of 4 bits each fill 32 bits, so the shifts below cannot overflow; for
    // example "1A" gives 0x1A, 26.
    if (digits.empty() || digits.size() > 8)
        return false;
    value = 0;
    for (char c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return false;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return true;
}

// Makes one forward pass over the text: nextLine moves pos_ and lineNumber_ together, each section
// line moves current_, and each line read at top level adds one HiveLine to lines_.
class Parser {
  public:
    Parser(std::string_view text, std::string_view rootName) : text_(text), rootName_(rootName) {}

    HiveParseResult run(std::string_view fileName);

  private:
    bool nextLine(std::string_view& line);
    bool fail(std::string what);
    bool parseLines();
    bool parseSection(std::string_view line, std::vector<std::string>& path);
    bool parseValue(std::string_view line, std::string& valueName);
    bool parseQuoted(std::string_view& rest, std::string& out, std::string_view what);
    bool parseData(std::string_view rest, uint32_t& type, std::vector<uint8_t>& data);
    bool parseDword(std::string_view digits, std::vector<uint8_t>& data);
    bool parseHexList(std::string_view first, std::vector<uint8_t>& data);

    std::string_view text_;
    std::string_view rootName_;
    // Byte offset where the next line starts; lineNumber_ counts the lines read so far, so after a
    // failure it names the line that failed.
    std::size_t pos_ = 0;
    std::size_t lineNumber_ = 0;
    HiveKey root_;
    HiveKey* current_ = nullptr;  // the key of the last section line
    std::vector<HiveLine> lines_;
    std::string error_;
};

// A last line without a newline is still returned, and a newline that ends the text yields no
// extra empty line; for example "a\r\nb" yields "a" and then "b".
bool Parser::nextLine(std::string_view& line) {
    if (pos_ >= text_.size())
        return false;
    const std::size_t end = text_.find('\n', pos_);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    line = text_.substr(pos_, stop - pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    ++lineNumber_;
    return true;
}

// Returns false so that callers can write `return fail(...)` and stop parsing at once.
bool Parser::fail(std::string what) {
    error_ = std::move(what);
    return false;
}

HiveParseResult Parser::run(std::string_view fileName) {
    HiveParseResult result;
    if (parseLines()) {
        result.root = std::move(root_);
        result.lines = std::move(lines_);
        return result;
    }
    result.line = lineNumber_;
    result.what = error_;
    result.message = std::string(fileName) + ":" + std::to_string(lineNumber_) + ": " + error_;
    return result;
}

bool Parser::parseLines() {
    // An empty text is an empty hive with no lines at all, not even a header.
    if (text_.empty())
        return true;
    std::string_view line;
    nextLine(line);
    if (trimRight(line) != HEADER)
        return fail("the first line is not REGEDIT4");
    // The header becomes the first layout line, from offset 0 to the start of the next line, its
    // line end included.
    lines_.push_back(HiveLine{HiveLine::Kind::Other, 0, pos_, {}, {}});
    // Each layout covers [begin, pos_); a hex value wrapped over several lines moves pos_ past all
    // of them, so its one layout line spans them all.
    std::size_t begin = pos_;
    while (nextLine(line)) {
        const std::string_view content = trimLeft(line);
        HiveLine layout{HiveLine::Kind::Other, begin, 0, {}, {}};
        // Blanks may come before the ';' of a comment or the '[' and '"' that open the other kinds
        // of line.
        if (content.empty() || content.front() == ';') {
            // a blank line or a comment: kept as it is
        } else if (content.front() == '[') {
            layout.kind = HiveLine::Kind::Section;
            if (!parseSection(trimRight(content), layout.path))
                return false;
        } else if (content.front() == '"' || content.front() == '@') {
            // current_ stays null until the first section line, so a value line above it has no
            // key to belong to.
            if (current_ == nullptr)
                return fail("a value before the first key line");
            layout.kind = HiveLine::Kind::Value;
            if (!parseValue(content, layout.valueName))
                return false;
        } else {
            return fail("a line that is neither a key, a value nor a comment");
        }
        layout.end = pos_;
        lines_.push_back(std::move(layout));
        begin = pos_;
    }
    return true;
}

bool Parser::parseSection(std::string_view line, std::vector<std::string>& path) {
    // The line is already trimmed, so "[]" passes this check and then fails the root name test
    // with an empty first part.
    if (line.size() < 2 || line.back() != ']')
        return fail("a key line without closing ]");
    std::string_view keyPath = line.substr(1, line.size() - 2);
    if (!keyPath.empty() && keyPath.front() == '-')
        return fail("key deletion is not allowed in a hive");
    const std::size_t firstSeparator = keyPath.find('\\');
    // For "[HKEY\A\B]" with root name "HKEY", firstSeparator is 4 and the loop below walks the
    // names A and B; a line that names only the root leaves npos and adds nothing.
    if (!sameName(keyPath.substr(0, firstSeparator), rootName_)) {
        return fail("a key outside " + std::string(rootName_));
    }
    // Every section starts again from the root, so a key whose section appears twice is reached
    // through the same subkeys again; the added flag is not used.
    current_ = &root_;
    std::size_t depth = 0;
    std::size_t start = firstSeparator;
    // start is the position of a backslash, and the name runs up to the next one; a doubled or
    // trailing backslash gives an empty name and fails.
    while (start != std::string_view::npos) {
        const std::size_t end = keyPath.find('\\', start + 1);
        const std::string_view name = keyPath.substr(
            start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
        if (name.empty())
            return fail("an empty key name");
        if (name.size() > MAX_KEY_NAME_LENGTH)
            return fail("a key name over 255 characters");
        if (!isValidKeyName(name))
            return fail("a control character in a key name");
        if (++depth > MAX_KEY_DEPTH)
            return fail("keys nested over 512 levels deep");
        bool added = false;
        current_ = &current_->addSubKey(name, added);
        // The layout keeps each name as written in the file.
        path.emplace_back(name);
        start = end;
    }
    return true;
}

bool Parser::parseValue(std::string_view line, std::string& valueName) {
    std::string name;
    std::string_view rest = line;
    // '@' is the default value: its name stays empty.
    if (rest.front() == '@') {
        rest.remove_prefix(1);
    } else if (!parseQuoted(rest, name, "value name")) {
        return false;
    }
    if (name.size() > MAX_VALUE_NAME_LENGTH)
        return fail("a value name over 16383 characters");
    if (!isValidValueName(name))
        return fail("a control character in a value name");
    // Blanks may stand on either side of '='.
    rest = trimLeft(rest);
    if (rest.empty() || rest.front() != '=')
        return fail("no = after the value name");
    rest = trimLeft(rest.substr(1));
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
    if (!parseData(rest, type, data))
        return false;
    current_->setValue(name, type, std::move(data));
    valueName = std::move(name);
    return true;
}

// Reads a quoted text at the start of `rest` ("\\" and "\"" are its only escapes) and leaves
// `rest` after the closing quotation mark.
bool Parser::parseQuoted(std::string_view& rest, std::string& out, std::string_view what) {
    // Both callers reach this only when rest starts with '"', so index 0 is skipped without a
    // check.
    std::size_t i = 1;  // past the opening quotation mark
    while (i < rest.size()) {
        const char c = rest[i];
        if (c == '"') {
            rest.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            // A backslash as the last character ends the loop and is reported as a missing closing
            // quotation mark.
            if (i + 1 >= rest.size())
                break;
            const char escaped = rest[i + 1];
            if (escaped != '\\' && escaped != '"') {
                return fail("an unknown escape in a " + std::string(what));
            }
            out.push_back(escaped);
            i += 2;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return fail("a " + std::string(what) + " without closing quotation mark");
}

bool Parser::parseData(std::string_view rest, uint32_t& type, std::vector<uint8_t>& data) {
    // Blanks may follow the closing quotation mark, nothing else may.
    if (!rest.empty() && rest.front() == '"') {
        std::string text;
        if (!parseQuoted(rest, text, "text value"))
            return false;
        if (!trimRight(rest).empty())
            return fail("text after the closing quotation mark");
        type = REG_SZ;
        data.assign(text.begin(), text.end());
        // For "ab" the data is 61 62 00, three bytes.
        data.push_back(0);  // REG_SZ data is stored with its terminator
        return true;
    }
    if (startsWithNoCase(rest, "dword:")) {
        type = REG_DWORD;
        // Only blanks at the end are trimmed, so "dword: 1" fails because the blank reaches
        // parseHex32.
        return parseDword(trimRight(rest.substr(6)), data);
    }
    if (startsWithNoCase(rest, "hex:")) {
        type = REG_BINARY;
        return parseHexList(rest.substr(4), data);
    }
    if (startsWithNoCase(rest, "hex(")) {
        const std::size_t close = rest.find(')');
        // rest starts with "hex(", so any ')' is at index 4 or later; "hex(7):" gives type 7,
        // while "hex():" or more than 8 digits fails.
        if (close == std::string_view::npos || !parseHex32(rest.substr(4, close - 4), type)) {
            return fail("a bad type number in hex(...)");
        }
        if (close + 1 >= rest.size() || rest[close + 1] != ':')
            return fail("no : after hex(...)");
        // close + 2 skips ")" and ":".
        return parseHexList(rest.substr(close + 2), data);
    }
    if (!rest.empty() && rest.front() == '-')
        return fail("value deletion is not allowed in a hive");
    return fail("unknown value data (expected \"text\", dword:, hex: or hex(n):)");
}

bool Parser::parseDword(std::string_view digits, std::vector<uint8_t>& data) {
    uint32_t value = 0;
    if (!parseHex32(digits, value))
        return fail("a dword that is not 1 to 8 hex digits");
    // Lowest byte first: dword:12345678 gives 78 56 34 12.
    for (uint32_t i = 0; i < DWORD_SIZE; ++i)
        data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return true;
}

// Reads comma-separated hex bytes; a line that ends with a backslash goes on in the next one,
// as regedit wraps long values.
bool Parser::parseHexList(std::string_view first, std::vector<uint8_t>& data) {
    // The first segment is the rest of the value line, and later segments are whole lines read by
    // nextLine, which moves pos_ and lineNumber_ on.
    std::string_view segment = first;
    // Kept from one line to the next, so a comma may end one line and the byte after it start the
    // next.
    bool afterByte = false;  // the last token was a byte, so a comma may follow
    while (true) {
        std::string_view text = trimRight(segment);
        const bool continues = !text.empty() && text.back() == '\\';
        if (continues)
            text.remove_suffix(1);
        std::size_t i = 0;
        while (true) {
            while (i < text.size() && isBlank(text[i]))
                ++i;
            if (i == text.size())
                break;
            if (text[i] == ',') {
                if (!afterByte)
                    return fail("an empty byte in hex data");
                afterByte = false;
                ++i;
                continue;
            }
            const std::size_t start = i;
            while (i < text.size() && hexDigit(text[i]) >= 0)
                ++i;
            if (i == start)
                return fail("a character in hex data that is not a hex digit");
            if (i - start > 2)
                return fail("a hex byte of more than two digits");
            if (afterByte)
                return fail("hex bytes without a comma between them");
            // A single digit is the low half: "a" gives 0x0A, and "7f" gives 7 * 16 + 15 = 127.
            const int high = i - start == 2 ? hexDigit(text[start]) : 0;
            data.push_back(static_cast<uint8_t>(high * 16 + hexDigit(text[i - 1])));
            afterByte = true;
        }
        if (!continues)
            break;
        if (!nextLine(segment))
            return fail("hex data cut off at the end of the file");
    }
    // "hex:" with no bytes gives empty data and succeeds, while "01," fails here.
    if (!afterByte && !data.empty())
        return fail("hex data that ends with a comma");
    return true;
}

}  // namespace

// Each call uses a new Parser, so no state carries over from one text to another; fileName appears
// only in the failure message.
HiveParseResult parseHiveText(std::string_view text, std::string_view rootName,
                              std::string_view fileName) {
    return Parser(text, rootName).run(fileName);
}

}  // namespace tarvek::registry
