// Letter case of names: the simple case folding of Unicode over UTF-8 text. Every comparison of
// key names (the registry's lookups and order, the programs' lists of names) goes through it, so
// that "Ärger" and "ärger" are one name everywhere, as "Scope" and "SCOPE" are.
#pragma once

#include <string_view>

namespace tarvek::registry {

// The code point that `c` folds to: its small letter for most capitals, itself for a character
// without case. One code point always folds to one: "ß" and "ẞ" are one name, "ß" and "ss" two.
char32_t foldCase(char32_t c);

// How folded letters sort against the other characters.
enum class FoldedOrder {
    Capitals,      // ASCII letters as capitals: "AB" before "A_", as the registry enumerates keys
    SmallLetters,  // as small letters: "a_" before "ab", as a list view sorts its rows
};

// Compares UTF-8 texts code point by folded code point (negative, 0 or positive). A byte that
// does not begin a well-formed sequence stands for itself and equals no character, so a name in
// another encoding never meets a UTF-8 one by accident; such bytes sort after every character.
int compareIgnoringCase(std::string_view a, std::string_view b, FoldedOrder order);

bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tarvek::registry
