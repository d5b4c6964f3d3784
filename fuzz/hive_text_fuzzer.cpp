// Hive files are edited by hand and by regedit: any text must parse or name its fault, and a
// hive that parsed must survive the writer: written, read back and written again it is the
// same tree and the same text. An edit that changes nothing gives back the text byte for byte,
// and an edit that adds a key reads back as the changed tree.
// Input: one byte choosing the root (even: machine, odd: user), then the file's text.
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/registry/hive_parser.h"
#include "platform/registry/hive_writer.h"

namespace tarvek::fuzz {
namespace {

constexpr std::string_view kFileName = "fuzz.reg";

bool sameValue(const registry::HiveValue& a, const registry::HiveValue& b) {
    return a.name == b.name && a.type == b.type && a.data == b.data;
}

bool sameTree(const registry::HiveKey& a, const registry::HiveKey& b) {
    if (a.name() != b.name() || a.values().size() != b.values().size() ||
        a.subKeys().size() != b.subKeys().size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.values().size(); ++i) {
        if (!sameValue(a.values()[i], b.values()[i])) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.subKeys().size(); ++i) {
        if (!sameTree(a.subKeys()[i], b.subKeys()[i])) {
            return false;
        }
    }
    return true;
}

// What the parser lets into a tree is what the registry accepts through its own calls.
bool namesValid(const registry::HiveKey& key) {
    for (const registry::HiveValue& value : key.values()) {
        if (!registry::isValidValueName(value.name)) {
            return false;
        }
    }
    for (const registry::HiveKey& sub : key.subKeys()) {
        if (!registry::isValidKeyName(sub.name()) || !namesValid(sub)) {
            return false;
        }
    }
    return true;
}

void checkHive(std::string_view text, std::string_view rootName) {
    const registry::HiveParseResult parsed = registry::parseHiveText(text, rootName, kFileName);
    if (!parsed.root) {
        FUZZ_CHECK(!parsed.what.empty() && parsed.line >= 1);
        FUZZ_CHECK(parsed.message ==
                   std::string(kFileName) + ":" + std::to_string(parsed.line) + ": " + parsed.what);
        return;
    }
    FUZZ_CHECK(parsed.what.empty() && parsed.message.empty());
    FUZZ_CHECK(parsed.root->name().empty());
    FUZZ_CHECK(namesValid(*parsed.root));
    const std::string written = registry::formatHiveText(*parsed.root, rootName);
    const registry::HiveParseResult reread = registry::parseHiveText(written, rootName, kFileName);
    if (!reread.root) {
        std::fprintf(stderr, "written text does not read back: %s\n%s\n", reread.message.c_str(),
                     written.c_str());
    }
    FUZZ_CHECK(reread.root.has_value());
    FUZZ_CHECK(sameTree(*parsed.root, *reread.root));
    FUZZ_CHECK(registry::formatHiveText(*reread.root, rootName) == written);

    // (An empty text has no layout to keep: an edit writes it whole.)
    FUZZ_CHECK(text.empty() || registry::editHiveText(text, parsed.lines, *parsed.root,
                                                      *parsed.root, rootName) == text);
    registry::HiveKey after = *parsed.root;
    bool added = false;
    after.addSubKey("Fuzz edit", added).setValue("Value", registry::REG_SZ, {'x', 0});
    if (added) {
        const std::string edited =
            registry::editHiveText(text, parsed.lines, *parsed.root, after, rootName);
        const registry::HiveParseResult editedBack =
            registry::parseHiveText(edited, rootName, kFileName);
        FUZZ_CHECK(editedBack.root.has_value());
        FUZZ_CHECK(sameTree(after, *editedBack.root));
    }
}

}  // namespace
}  // namespace tarvek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarvek::fuzz::FuzzInput input(data, size);
    const bool user = (input.u8() & 1) != 0;
    const std::string text = input.restText();
    tarvek::fuzz::checkHive(
        text, user ? tarvek::registry::USER_ROOT_NAME : tarvek::registry::MACHINE_ROOT_NAME);
    return 0;
}
