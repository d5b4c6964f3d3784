// Letter case of names beyond ASCII. Catches: a fold of a-z alone (so "Ärger" and "ärger" become
// two names), folds that depend on the locale, a full fold that makes "ß" and "ss" one name, bytes
// of another encoding taken as the characters they would be in Latin-1, malformed UTF-8 read as
// a character, and registry keys, hive files and sort order that do not use the fold.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "platform/registry/hive_parser.h"
#include "platform/registry/letter_case.h"
#include "platform/registry/registry.h"
#include "tests/registry/key_names.h"
#include "tests/registry/temp_folder.h"
#include "tests/test_names.h"

namespace tarvek::registry {
namespace {

using tarvek::testing::PrintTo;
using tarvek::testing::RowName;
using test::TempFolder;

// One row of the table: two names and whether the registry must treat them as one name; label
// identifies the row.
struct NamePair {
    const char* label;
    std::string left;
    std::string right;
    // The one expected answer for equality and for a zero from compareIgnoringCase, in both
    // argument orders and both FoldedOrder values.
    bool sameName;
};

class LetterCase : public ::testing::TestWithParam<NamePair> {};

// Besides the expected answer, the checks require equality to be symmetric and to agree with
// compare returning zero, so the two functions cannot fold differently.
TEST_P(LetterCase, NamesAreOneExactlyWhenTheirFoldsAre) {
    const NamePair& c = GetParam();
    EXPECT_EQ(equalIgnoringCase(c.left, c.right), c.sameName);
    EXPECT_EQ(equalIgnoringCase(c.right, c.left), c.sameName);
    for (const FoldedOrder order : {FoldedOrder::Capitals, FoldedOrder::SmallLetters}) {
        EXPECT_EQ(compareIgnoringCase(c.left, c.right, order) == 0, c.sameName);
        // Exact negation, not just the opposite sign: a compare returning 1 one way and -2 the
        // other fails here.
        EXPECT_EQ(compareIgnoringCase(c.left, c.right, order),
                  -compareIgnoringCase(c.right, c.left, order));
    }
}

// Rows to note: "greek_accent_is_not_case" shows that the fold keeps accents; "sharp_s_is_not_ss"
// and the dotted and dotless i rows show that it maps one character to one; "longer_name" shows
// that a prefix is not equal. In the Latin-1 and malformed rows, bytes that are not valid UTF-8
// match only themselves while letters around them still fold, so "\xC4rger" equals "\xC4RGER".
INSTANTIATE_TEST_SUITE_P(
    Names, LetterCase,
    ::testing::Values(NamePair{"ascii", "BenchScope", "BENCHSCOPE", true},
                      NamePair{"ascii_other_letter", "Scope1", "Scope2", false},
                      NamePair{"latin_umlaut", "Ärger", "ärger", true},
                      NamePair{"latin_all_capitals", "ÄRGER", "ärger", true},
                      NamePair{"greek_with_tonos_and_final_sigma", "ΣΊΣΥΦΟΣ", "σίσυφος", true},
                      NamePair{"greek_accent_is_not_case", "ΣΙΣΥΦΟΣ", "σίσυφος", false},
                      NamePair{"cyrillic", "ОСЦИЛЛОГРАФ", "осциллограф", true},
                      NamePair{"armenian", "ԱՐԵՎ", "արեվ", true},
                      NamePair{"mixed_scripts", "Lab-Ärger_ΣΊΣΥΦΟΣ-1", "lab-äRGER_σίσυφος-1", true},
                      NamePair{"four_byte_deseret", "\U00010400", "\U00010428", true},
                      NamePair{"kelvin_sign_is_k", "\u212Aelvin", "kelvin", true},
                      NamePair{"capital_sharp_s", "STRAẞE", "straße", true},
                      NamePair{"sharp_s_is_not_ss", "Straße", "STRASSE", false},
                      NamePair{"dotted_capital_i_has_no_simple_fold", "İ", "i", false},
                      NamePair{"dotless_i_is_not_i", "ı", "I", false},
                      NamePair{"longer_name", "Ärger", "Ärgernis", false},
                      NamePair{"latin1_byte_is_not_the_letter", "\xC4rger", "ärger", false},
                      NamePair{"latin1_bytes_do_not_fold", "\xC4rger", "\xE4rger", false},
                      NamePair{"latin1_bytes_equal_themselves", "\xC4rger", "\xC4RGER", true},
                      NamePair{"overlong_a_is_not_a", "\xC1\x81", "a", false},
                      NamePair{"surrogate_is_not_a_character", "\xED\xA0\x80", "\xED\xB0\x80",
                               false},
                      NamePair{"cut_sequence", "\xC3", "\xC3\x84", false}),
    RowName());

// The checks cover each kind of range: a plain offset (A-Z), runs where capital and small
// alternate (U+0100 to U+012F), single mappings (final sigma, micro sign), a distant target
// (Georgian) and a four-byte code point (Adlam); letters already small, other characters, 0 and
// U+10FFFF map to themselves.
TEST(LetterCaseFold, MapsCapitalsOfEveryRangeShapeAndLeavesTheRestAlone) {
    EXPECT_EQ(foldCase(U'A'), U'a');
    EXPECT_EQ(foldCase(U'Z'), U'z');
    EXPECT_EQ(foldCase(U'a'), U'a');
    EXPECT_EQ(foldCase(U'_'), U'_');
    EXPECT_EQ(foldCase(U'\u0100'), U'\u0101');  // alternating capital and small: Ā ā
    EXPECT_EQ(foldCase(U'\u0101'), U'\u0101');
    // The run's last pair, where an alternating range ends.
    EXPECT_EQ(foldCase(U'\u012E'), U'\u012F');          // last of that run: Į į
    EXPECT_EQ(foldCase(U'\u0130'), U'\u0130');          // İ: only a full fold
    EXPECT_EQ(foldCase(U'\u03C2'), U'\u03C3');          // final sigma
    EXPECT_EQ(foldCase(U'\u00B5'), U'\u03BC');          // micro sign
    EXPECT_EQ(foldCase(U'\u10A0'), U'\u2D00');          // Georgian
    EXPECT_EQ(foldCase(U'\U0001E900'), U'\U0001E922');  // Adlam, near the end of the table
    // The highest code point, the upper end of any lookup.
    EXPECT_EQ(foldCase(U'\U0010FFFF'), U'\U0010FFFF');
    EXPECT_EQ(foldCase(0), 0U);
}

// The result is taken under the current locale, checked again under C.UTF-8, and the saved locale
// is put back.
TEST(LetterCaseFold, DoesNotDependOnTheLocale) {
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const bool sameInC = equalIgnoringCase("ΣΊΣΥΦΟΣ", "σίσυφος");
    // Where C.UTF-8 is not installed setlocale returns null and only the check in the starting
    // locale runs.
    if (std::setlocale(LC_ALL, "C.UTF-8") != nullptr) {
        EXPECT_EQ(equalIgnoringCase("ΣΊΣΥΦΟΣ", "σίσυφος"), sameInC);
        EXPECT_TRUE(equalIgnoringCase("Ärger", "ärger"));
    }
    // Restores the process-wide locale so that later tests in this binary run in the one they
    // started with.
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_TRUE(sameInC);
}

// Ordering differs only in where non-letters fall between 'Z' (0x5A) and 'a' (0x61). For "A_"
// against "ab" the deciding pair is '_' (0x5F) and 'b': as a capital 'B' (0x42) it comes before
// '_', giving > 0; as 'b' (0x62) it comes after, giving < 0.
TEST(LetterCaseOrder, SortsAsciiLettersAsCapitalsOrAsSmallLetters) {
    EXPECT_GT(compareIgnoringCase("A_", "ab", FoldedOrder::Capitals), 0);
    EXPECT_LT(compareIgnoringCase("A_", "ab", FoldedOrder::SmallLetters), 0);
    // The Kelvin sign folds to an ASCII letter and sorts with it in both orders.
    EXPECT_LT(compareIgnoringCase("\u212A_", "l", FoldedOrder::Capitals), 0);
    // Kelvin folds to k, so it sorts as 'K' (0x4B) before '_' under Capitals and as 'k' (0x6B)
    // after it under SmallLetters.
    EXPECT_LT(compareIgnoringCase("\u212A", "_", FoldedOrder::Capitals), 0);
    EXPECT_GT(compareIgnoringCase("\u212A", "_", FoldedOrder::SmallLetters), 0);
    // A folded non-ASCII letter still sorts after every ASCII letter, z included.
    EXPECT_LT(compareIgnoringCase("zeta", "Ärger", FoldedOrder::Capitals), 0);
    // The character comes first although both code-point order and raw byte order (its lead byte
    // 0xF0 against 0xC4) would put the lone byte 0xC4 first.
    EXPECT_LT(compareIgnoringCase("\U00010400", "\xC4", FoldedOrder::Capitals), 0);
}

// Fresh hives for each test. Members start in declaration order, so folder exists before registry
// takes paths from it, and registry before user.
class LetterCaseKeys : public ::testing::Test {
  protected:
    std::vector<std::string> subKeyNames(const Key& key) {
        return test::subKeyNames(registry, key);
    }

    TempFolder folder;
    Registry registry{folder / "machine.reg", folder / "user.reg"};
    Key user = registry.root(Root::CurrentUser);
};

// createKey with a name that differs only in case returns the existing key and adds no sibling, so
// enumeration keeps "Ärger". The path at the fourth call resolves its first level to "ΣΊΣΥΦΟΣ",
// and only "ΚΑΝΑΛΙ" is created.
TEST_F(LetterCaseKeys, KeysOfEveryScriptOpenInAnyCaseAndKeepTheirFirstSpelling) {
    Key created;
    ASSERT_EQ(registry.createKey(user, "Ärger", created), REG_OK);
    ASSERT_EQ(registry.createKey(user, "ΣΊΣΥΦΟΣ", created), REG_OK);
    ASSERT_EQ(registry.createKey(user, "ärger", created), REG_OK);
    ASSERT_EQ(registry.createKey(user, "σίσυφος\\ΚΑΝΑΛΙ", created), REG_OK);

    EXPECT_EQ(subKeyNames(user), (std::vector<std::string>{"Ärger", "ΣΊΣΥΦΟΣ"}));
    Key opened;
    EXPECT_EQ(registry.openKey(user, "äRGER", opened), REG_OK);
    // "κανάλι" carries an accent that "ΚΑΝΑΛΙ" lacks, and accents do not fold, so the lookup
    // fails.
    EXPECT_EQ(registry.openKey(user, "ΣΊΣΥΦΟΣ\\κανάλι", opened), REG_NOT_FOUND);
    EXPECT_EQ(registry.openKey(user, "σίσυφος\\καναλι", opened), REG_OK);
    // The key stored as "Ärger" is found and deleted through an all-capitals spelling.
    EXPECT_EQ(registry.deleteKey(user, "ÄRGER"), REG_OK);
    EXPECT_EQ(subKeyNames(user), (std::vector<std::string>{"ΣΊΣΥΦΟΣ"}));
}

// Both sections fold to one path, so the parser merges them into a single key that keeps the first
// section's spelling and holds the values of both.
TEST(LetterCaseHiveText, SectionsThatDifferInCaseAloneAreOneKey) {
    const auto parsed = parseHiveText(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Ärger]\n\"A\"=\"1\"\n\n[HKEY_CURRENT_USER\\ärger]\n"
        "\"B\"=\"2\"\n",
        USER_ROOT_NAME, "user.reg");
    // parsed.message explains a null root.
    ASSERT_TRUE(parsed.root) << parsed.message;
    ASSERT_EQ(parsed.root->subKeys().size(), 1U);
    EXPECT_EQ(parsed.root->subKeys()[0].name(), "Ärger");
    EXPECT_EQ(parsed.root->subKeys()[0].values().size(), 2U);
}

}  // namespace
}  // namespace tarvek::registry
