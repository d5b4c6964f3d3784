// Every status the public header defines has its name, so that a status added to the header
// without a name shows up here rather than as a blank in a program's message.
#include "tools/common/status_names.h"
#include "tools/common/status_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tarvek::tools {
namespace {

struct DefinedStatus {
    std::string name;
    ZtStatus code;
};

// The status macros as the header spells them: "#define ZT_... ZT_STATUS_CODE(0x...u)".
std::vector<DefinedStatus> statusesOfHeader() {
    std::ifstream file(TARVEK_PUBLIC_HEADER);
    std::stringstream text;
    text << file.rdbuf();
    const std::string header = text.str();
    const std::regex define(
        R"(#define\s+(ZT_(?:ERROR|WARN|SUCCESS)\w*)\s+ZT_STATUS_CODE\((0x[0-9A-Fa-f]+)u?\))");
    std::vector<DefinedStatus> statuses;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), define);
         it != std::sregex_iterator(); ++it) {
        statuses.push_back(
            {(*it)[1].str(), static_cast<ZtStatus>(std::stoul((*it)[2].str(), nullptr, 16))});
    }
    return statuses;
}

TEST(StatusNames, EveryStatusOfTheHeaderHasItsName) {
    const auto statuses = statusesOfHeader();
    ASSERT_GE(statuses.size(), 33u) << "the header's status macros were not found";
    for (const auto& status : statuses) {
        EXPECT_EQ(statusName(status.code), status.name);
    }
}

TEST(StatusNames, OtherValuesHaveNoName) {
    EXPECT_TRUE(statusName(7).empty());
    EXPECT_TRUE(statusName(static_cast<ZtStatus>(0xBFFF0099u)).empty());
}

TEST(StatusNames, TextsComeFromTheLibrary) {
    EXPECT_EQ(statusText(ZT_ERROR_TIMEOUT), "Timeout expired before operation completed.");
    EXPECT_EQ(statusText(ZT_SUCCESS), "Operation completed successfully.");
    EXPECT_EQ(statusText(static_cast<ZtStatus>(0xBFFF0099u)), "Unknown Error 0xBFFF0099");
}

}  // namespace
}  // namespace tarvek::tools
