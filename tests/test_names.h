// Names of table rows for parameterised tests: each row's `name` field.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tarvek::testing {

struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

}  // namespace tarvek::testing
