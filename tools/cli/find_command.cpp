// tarvek find: the library's resource search, one match a line.
#include <iostream>
#include <memory>

#include <tarvek/Tarvek.h>

#include "tools/cli/commands.h"
#include "tools/cli/output.h"

namespace tarvek::cli {

namespace {

struct FindOptions {
    std::string expression;
    bool json = false;
};

constexpr int32_t kDescriptionSize = 256;

int runFind(const FindOptions& options) {
    // Copied because options is const and ZtFindRsrc takes the text through a non-const pointer.
    std::string expression = options.expression;
    int32_t findList = 0;
    int32_t count = 0;
    // Receives the first match; the same buffer is reused for each later match, which is copied
    // out before the next call.
    char description[kDescriptionSize] = {};
    const ZtStatus status = ZtFindRsrc(expression.data(), &findList, &count, description);
    if (status != ZT_SUCCESS) {
        // A JSON run with no match prints an empty array and still returns the exit code
        // reportStatus gives.
        if (options.json && status == ZT_ERROR_RESOURCE_NOT_FOUND) {
            printJson(nlohmann::json::array());  // a script reads "no match" as an empty list
        }
        return reportStatus(callText("ZtFindRsrc", options.expression), status);
    }
    std::vector<std::string> matches{description};
    // count is the number of matches; the first is already in hand, so fetching starts at 1, and a
    // failing ZtFindNext ends the list early with what was found.
    for (int32_t index = 1; index < count; ++index) {
        if (ZtFindNext(findList, description) != ZT_SUCCESS) {
            break;
        }
        matches.emplace_back(description);
    }
    if (options.json) {
        printJson(matches);
    } else {
        for (const auto& match : matches) {
            std::cout << match << '\n';
        }
    }
    return kExitOk;
}

}  // namespace

void addFindCommand(CLI::App& app, CommandRunner& runner) {
    auto options = std::make_shared<FindOptions>();
    auto* command = app.add_subcommand(
        "find", "Search the instruments with a search expression (USB::0x5C1B::*, *{MODEL}, ...)");
    command->add_option("EXPRESSION", options->expression,
                        "Search expression; empty or * finds every instrument");
    command->add_flag("--json", options->json, "Print a JSON array of resource strings");
    command->callback([&runner, options] { runner.run = [options] { return runFind(*options); }; });
}

}  // namespace tarvek::cli
