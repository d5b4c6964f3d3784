// Names of table rows for parameterised tests. Each row carries a readable name (its `label`
// where `name` is a field of the case itself); test names and printed parameters show it in
// place of the row's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

namespace tarvek::testing {

template <typename Row>
concept NamedRow = requires(const Row& row) {
    std::string_view(row.label);
}
|| requires(const Row& row) {
    std::string_view(row.name);
};

template <NamedRow Row>
std::string_view rowName(const Row& row) {
    if constexpr (requires { std::string_view(row.label); }) {
        return row.label;
    } else {
        return row.name;
    }
}

// Test names allow only letters, digits and underscores; anything else becomes '_'. Two rows
// whose names differ only there would clash, and GoogleTest refuses duplicate names at start.
inline std::string validTestName(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            c = '_';
        }
    }
    return result.empty() ? "unnamed" : result;
}

// The name generator of INSTANTIATE_TEST_SUITE_P.
struct RowName {
    template <NamedRow Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return validTestName(rowName(row.param));
    }
};

// How GoogleTest prints a row ("GetParam() = ..."). A test file makes it visible to
// GoogleTest with `using tarvek::testing::PrintTo;` in the namespace of its rows.
template <NamedRow Row>
void PrintTo(const Row& row, std::ostream* out) {
    *out << rowName(row);
}

}  // namespace tarvek::testing
