// Formats a hive tree as REGEDIT4 text. Every value is written in a form that reads back to the
// same type and bytes: text only when quoting can carry it, everything else as hex.
#include "platform/registry/hive_writer.h"

#include <algorithm>

namespace tarvek::registry {

namespace {

// regedit wraps hex data so that no line passes 80 columns; the check runs after each byte
// and its comma, before the backslash is added.
constexpr std::size_t HEX_WRAP_COLUMN = 76;
constexpr std::string_view HEX_CONTINUATION_INDENT = "  ";
constexpr char HEX_DIGITS[] = "0123456789abcdef";

void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

// A byte that a quoted text can carry: a control character other than tab would end the
// line or be lost to an editor; bytes of 0x80 and above are code-page text, kept as they are.
bool isQuotable(uint8_t byte) {
    return byte >= 0x20 || byte == '\t';
}

// REG_SZ data goes in quotes only when it is text with exactly one terminating zero, since
// the parser adds that one zero back.
bool isPlainText(const std::vector<uint8_t>& data) {
    return !data.empty() && data.back() == 0 &&
           std::all_of(data.begin(), data.end() - 1, isQuotable);
}

void appendHexByte(std::string& out, uint8_t byte) {
    out.push_back(HEX_DIGITS[byte >> 4]);
    out.push_back(HEX_DIGITS[byte & 0x0F]);
}

void appendHexType(std::string& out, uint32_t type) {
    if (type == REG_BINARY) {
        out += "hex:";
        return;
    }
    std::string digits;
    do {
        digits.insert(digits.begin(), HEX_DIGITS[type & 0x0F]);
        type >>= 4;
    } while (type != 0);
    out += "hex(" + digits + "):";
}

// `lineStart` is where the value's line begins in `out`, so the first line wraps at the
// same column as the others.
void appendHexData(std::string& out, std::size_t lineStart, const std::vector<uint8_t>& data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        appendHexByte(out, data[i]);
        if (i + 1 == data.size())
            break;
        out.push_back(',');
        if (out.size() - lineStart >= HEX_WRAP_COLUMN) {
            out += "\\\n";
            lineStart = out.size();
            out += HEX_CONTINUATION_INDENT;
        }
    }
}

void appendDword(std::string& out, const std::vector<uint8_t>& data) {
    out += "dword:";
    for (std::size_t i = data.size(); i-- > 0;)
        appendHexByte(out, data[i]);
}

void appendValue(std::string& out, const HiveValue& value) {
    const std::size_t lineStart = out.size();
    if (value.name.empty()) {
        out.push_back('@');
    } else {
        appendQuoted(out, value.name);
    }
    out.push_back('=');
    if (value.type == REG_SZ && isPlainText(value.data)) {
        appendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                           value.data.size() - 1));
    } else if (value.type == REG_DWORD && value.data.size() == sizeof(uint32_t)) {
        appendDword(out, value.data);
    } else {
        appendHexType(out, value.type);
        appendHexData(out, lineStart, value.data);
    }
    out.push_back('\n');
}

// Depth is bounded by MAX_KEY_DEPTH, which the parser and createKey enforce.
void appendKey(std::string& out, const HiveKey& key, std::string& path) {
    out += '[';
    out += path;
    out += "]\n";
    for (const HiveValue& value : key.values())
        appendValue(out, value);
    out.push_back('\n');
    for (const HiveKey& subKey : key.subKeys()) {
        const std::size_t length = path.size();
        path += '\\';
        path += subKey.name();
        appendKey(out, subKey, path);
        path.resize(length);
    }
}

}  // namespace

std::string formatHiveText(const HiveKey& root, std::string_view rootName) {
    std::string out = "REGEDIT4\n\n";
    std::string path(rootName);
    appendKey(out, root, path);
    return out;
}

}  // namespace tarvek::registry
