// Numbers on the command line: decimal or 0x-hexadecimal, checked against their range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "tools/common/number_text.h"

namespace tarvek::cli {

using tools::parseNumber;

// A CLI11 transform that accepts what parseNumber accepts and hands the option its decimal
// text, so that a bad number is a usage error naming the option.
CLI::Validator numberIn(uint32_t max);

}  // namespace tarvek::cli
