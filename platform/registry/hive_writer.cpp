// Formats a hive tree as REGEDIT4 text. Every value is written in a form that reads back to the
// same type and bytes: text only when quoting can carry it, everything else as hex.
#include "platform/registry/hive_writer.h"

#include <algorithm>
#include <set>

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

namespace {

// The key at `path` (names in any letter case) below `root`, and the names it is stored under.
const HiveKey* find(const HiveKey& root, const std::vector<std::string>& path,
                    std::vector<std::string>* stored = nullptr) {
    const HiveKey* node = &root;
    for (const std::string& name : path) {
        node = node->findSubKey(name);
        if (node == nullptr)
            return nullptr;
        if (stored != nullptr)
            stored->push_back(node->name());
    }
    return node;
}

bool sameValue(const HiveValue* a, const HiveValue* b) {
    return a != nullptr && b != nullptr && a->type == b->type && a->data == b->data;
}

std::string keyLine(std::string_view rootName, const std::vector<std::string>& names) {
    std::string line = "[" + std::string(rootName);
    for (const std::string& name : names)
        line += "\\" + name;
    return line + "]\n";
}

class TextEdit {
  public:
    TextEdit(std::string_view text, const HiveKey& before, const HiveKey& after,
             std::string_view rootName)
        : text_(text), before_(before), after_(after), rootName_(rootName) {}

    std::string run(const std::vector<HiveLine>& lines) {
        for (const HiveLine& line : lines) {
            switch (line.kind) {
                case HiveLine::Kind::Section:
                    section(line);
                    break;
                case HiveLine::Kind::Value:
                    value(line);
                    break;
                case HiveLine::Kind::Other:
                    if (!skipping_)
                        keep(line);
                    break;
            }
        }
        closeSection();
        std::vector<std::string> path;
        appendUnwritten(after_, path);
        return out_;
    }

  private:
    void keep(const HiveLine& line) { out_ += text_.substr(line.begin, line.end - line.begin); }

    void section(const HiveLine& line) {
        closeSection();
        std::vector<std::string> afterNames;
        std::vector<std::string> beforeNames;
        afterKey_ = find(after_, line.path, &afterNames);
        beforeKey_ = find(before_, line.path, &beforeNames);
        skipping_ = afterKey_ == nullptr;
        if (skipping_)
            return;
        written_.insert(afterKey_);
        if (afterNames == beforeNames) {
            keep(line);
        } else {
            out_ += keyLine(rootName_, afterNames);  // a change of letter case
        }
        insertAt_ = out_.size();
    }

    void value(const HiveLine& line) {
        if (skipping_)
            return;
        const HiveValue* now = afterKey_->findValue(line.valueName);
        const HiveValue* was =
            beforeKey_ != nullptr ? beforeKey_->findValue(line.valueName) : nullptr;
        if (sameValue(now, was)) {
            keep(line);
        } else if (now != nullptr && rewritten_.insert(now).second) {
            appendValue(out_, *now);  // where the value stood, once; later repeats would undo it
        }
        insertAt_ = out_.size();
    }

    // Values that the key did not have go after the last value of its first section.
    void closeSection() {
        if (skipping_ || afterKey_ == nullptr || !extended_.insert(afterKey_).second)
            return;
        std::string added;
        for (const HiveValue& value : afterKey_->values()) {
            if (beforeKey_ == nullptr || beforeKey_->findValue(value.name) == nullptr)
                appendValue(added, value);
        }
        if (!added.empty() && insertAt_ > 0 && out_[insertAt_ - 1] != '\n')
            added.insert(added.begin(), '\n');  // the file's last line had no line end
        out_.insert(insertAt_, added);
        afterKey_ = nullptr;
    }

    // Keys without a section in the text: new ones, and old ones that only existed as levels
    // above others and have gained values.
    void appendUnwritten(const HiveKey& key, std::vector<std::string>& path) {
        const bool isRoot = path.empty();
        if (!isRoot && written_.count(&key) == 0 &&
            (find(before_, path) == nullptr || !key.values().empty())) {
            // A blank line before the new key line, as between all others.
            while (out_.size() < 2 || out_.compare(out_.size() - 2, 2, "\n\n") != 0)
                out_ += '\n';
            out_ += keyLine(rootName_, path);
            for (const HiveValue& value : key.values())
                appendValue(out_, value);
            out_ += '\n';
        }
        for (const HiveKey& subKey : key.subKeys()) {
            path.push_back(subKey.name());
            appendUnwritten(subKey, path);
            path.pop_back();
        }
    }

    std::string_view text_;
    const HiveKey& before_;
    const HiveKey& after_;
    std::string_view rootName_;
    std::string out_;
    const HiveKey* afterKey_ = nullptr;     // the key of the current section in `after`
    const HiveKey* beforeKey_ = nullptr;    // and in `before` (null for a new one)
    bool skipping_ = false;                 // the current section's key was deleted
    std::size_t insertAt_ = 0;              // after the current section's last value
    std::set<const HiveKey*> written_;      // keys that kept a section
    std::set<const HiveKey*> extended_;     // keys whose new values are written
    std::set<const HiveValue*> rewritten_;  // changed values already written
};

}  // namespace

std::string editHiveText(std::string_view text, const std::vector<HiveLine>& lines,
                         const HiveKey& before, const HiveKey& after, std::string_view rootName) {
    if (lines.empty())
        return formatHiveText(after, rootName);
    return TextEdit(text, before, after, rootName).run(lines);
}

}  // namespace tarvek::registry
