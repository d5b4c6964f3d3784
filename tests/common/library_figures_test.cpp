// The figures the programs plan with say what the public header documents: a figure changed
// on one side only (a longer retry, a larger reply) fails here instead of making the monitor
// give up early or the command line refuse a reply the library returns.
#include "tools/common/library_figures.h"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace tarvek::tools {
namespace {

// The header as one text, its comments' line breaks and leading stars made single spaces, so
// that a sentence reads the same wherever the comment wraps it.
std::string headerText() {
    std::ifstream file(TARVEK_PUBLIC_HEADER);
    std::stringstream text;
    text << file.rdbuf();
    return std::regex_replace(text.str(), std::regex(R"(\s*\n\s*\*?\s*)"), " ");
}

struct Figure {
    const char* name;
    std::string sentence;  // as the header states it, with the figure filled in
};

TEST(LibraryFigures, EachIsTheOneTheHeaderDocuments) {
    const std::string header = headerText();
    const Figure figures[] = {
        {"kDefaultSessionTimeoutMs",
         "/* rw, uint32 ms (default " + std::to_string(kDefaultSessionTimeoutMs) + ") */"},
        {"kWriteRetryBeyondTimeoutMs", "after retrying for the time-out plus " +
                                           std::to_string(kWriteRetryBeyondTimeoutMs / 1000) +
                                           " s"},
        {"kLargestId", "ids and channels that do not fit their " +
                           std::to_string(std::bit_width(kLargestId)) + "-bit fields on the wire"},
        {"kLargestRegisterValue",
         "A size above " + std::to_string(kLargestRegisterValue) + " does not fit one request"},
        {"kLargestReply", "A reply holds at most " + std::to_string(kLargestReply) + " bytes"},
        {"kLargestBlock", "ZT_ERROR_USER_BUFFER for a negative size or one above " +
                              std::to_string(kLargestBlock) + "."},
    };
    for (const Figure& figure : figures) {
        EXPECT_NE(header.find(figure.sentence), std::string::npos)
            << figure.name << ": the header does not say \"" << figure.sentence << "\"";
    }
    EXPECT_EQ(kWriteRetryBeyondTimeoutMs % 1000, 0u) << "the header gives whole seconds";
    // Event ids travel in 16-bit fields as the others: the mark of "no event" is none of them.
    EXPECT_TRUE(kNoEvent < 0 || static_cast<uint32_t>(kNoEvent) > kLargestId);
}

}  // namespace
}  // namespace tarvek::tools
