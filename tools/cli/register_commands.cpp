// tarvek reg get|set, cmd, status, caps: one register transaction each.
#include <iostream>
#include <memory>
#include <vector>

#include <tarvek/Tarvek.h>

#include "tools/cli/commands.h"
#include "tools/cli/numbers.h"
#include "tools/cli/output.h"
#include "tools/cli/waiting_note.h"
#include "tools/common/library_figures.h"
#include "tools/common/register_format.h"

namespace tarvek::cli {

namespace {

using tools::kLargestId;
// Bytes read when neither --size nor the format gives a size.
constexpr std::size_t kDefaultReadSize = 256;

// Each command makes its own RegisterOptions; fields a command does not register keep their
// defaults.
struct RegisterOptions {
    SessionOptions session;
    uint32_t id = 0;
    uint32_t channel = 0;
    uint32_t size = 0;
    std::string format = "hex";
    std::string value;
    bool noWait = false;
    bool json = false;
    bool empty = false;  // a write without data, asked for on purpose
};

// Checked by CLI11 before any command runs, so that a wrong word is a usage error.
CLI::Validator formatWord() {
    // The check does not change the text; the word stays in options.format and is parsed again
    // where it is used.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return tools::parseRegisterFormat(text)
                       ? std::string()
                       : "\"" + text + "\" is not one of " + tools::registerFormatWords(" ");
        },
        "FORMAT", "format");
}

void addValueOptions(CLI::App& command, RegisterOptions& options) {
    // numberIn rewrites the text to decimal before CLI11 stores it, so 0x10 and 16 both arrive as
    // 16.
    command.add_option("--channel", options.channel, "Channel id (default 0)")
        ->transform(numberIn(kLargestId));
    command.add_option("--size", options.size, "Size in bytes (default: the format's)")
        ->transform(numberIn(tools::kLargestRegisterValue));
    command.add_option("--as", options.format, tools::registerFormatWords(" "))
        ->check(formatWord());
}

// The dereference of the parsed format relies on the --as check having accepted the word during
// parsing.
void printValue(const RegisterOptions& options, const char* idKey,
                const std::vector<uint8_t>& bytes) {
    const auto format = *tools::parseRegisterFormat(options.format);
    const std::string value = tools::formatRegisterValue(bytes, format);
    if (options.json) {
        // "bytes" is always hex while "value" follows --as, so a script gets the raw data whatever
        // the format.
        printJson({{idKey, options.id},
                   {"channel", options.channel},
                   {"size", bytes.size()},
                   {"bytes", tools::formatRegisterValue(bytes, tools::RegisterFormat::Hex)},
                   {"format", options.format},
                   {"value", value}});
    } else {
        std::cout << value << std::endl;
    }
}

using ReadFunction = ZtStatus (*)(int32_t, int32_t, int32_t, void*, int32_t);

// The library reports a request the instrument refused (a stalled control request) only as a
// system error, as it does a lock abandoned by a program that ended (reportStatus names that
// one); what users can do about a refused request is to check the id.
int reportRegisterStatus(const Session& session, const char* function, ZtStatus status,
                         const char* idWord, const RegisterOptions& options) {
    reportStatus(sessionCall(session, function), status);
    // For register 0x10 on channel 2 the note reads "this model may have no register 0x0010 on
    // channel 2"; the channel part is left out for channel 0.
    if (status == ZT_ERROR_SYSTEM_ERROR) {
        note(std::string("when it fails again, the instrument refused the request: this model "
                         "may have no ") +
             idWord + " " + hex4(options.id) +
             (options.channel != 0 ? " on channel " + std::to_string(options.channel) : "") +
             "; its documentation lists the ids it has");
    }
    return kExitFailure;
}

int runRead(const RegisterOptions& options, ReadFunction read, const char* function,
            const char* idKey) {
    auto session = openSession(options.session);
    if (!session) {
        return kExitFailure;
    }
    const auto format = *tools::parseRegisterFormat(options.format);
    std::size_t size = options.size;
    // With no --size, the format's natural size is used, or kDefaultReadSize when the format has
    // none.
    if (size == 0) {
        size = tools::naturalSize(format) != 0 ? tools::naturalSize(format) : kDefaultReadSize;
    }
    std::vector<uint8_t> bytes(size);
    ZtStatus result = ZT_SUCCESS;
    {
        // The block ends the WaitingNote as soon as the call returns, before any result or error
        // is printed.
        const WaitingNote waiting(sessionCall(*session, function));
        result =
            read(session->handle(), static_cast<int32_t>(options.id),
                 static_cast<int32_t>(options.channel), bytes.data(), static_cast<int32_t>(size));
    }
    if (result < 0) {
        return reportRegisterStatus(*session, function, result, idKey, options);
    }
    // The buffer shrinks to the byte count the call returned.
    bytes.resize(static_cast<std::size_t>(result));
    // The value is still printed after the warning; only a shortfall against the format's natural
    // size is warned about.
    if (tools::naturalSize(format) > bytes.size()) {
        warn("the instrument sent " + std::to_string(bytes.size()) + " byte(s), fewer than " +
             options.format + " needs; shown as hex");
    }
    printValue(options, idKey, bytes);
    return kExitOk;
}

// A completion wait left out, or a warning, is reported; only errors fail the command.
int finishWrite(const Session& session, const char* function, ZtStatus status, const char* idWord,
                const RegisterOptions& options) {
    // A negative status fails the command, a positive one is a warning and the command still exits
    // 0.
    if (status < 0) {
        return reportRegisterStatus(session, function, status, idWord, options);
    }
    if (status > 0) {
        warnStatus(sessionCall(session, function), status);
    }
    return kExitOk;
}

int runSet(const RegisterOptions& options) {
    // VALUE and --empty exclude each other: both given gives the first message, neither given
    // gives the second.
    if (options.empty != options.value.empty()) {
        return usageError(options.empty ? "give either a VALUE or --empty"
                                        : "no value: give a VALUE, or --empty for a write "
                                          "without data (tarvek cmd sends a command)");
    }
    const auto format = *tools::parseRegisterFormat(options.format);
    // With --empty the write carries an empty vector; otherwise the value is parsed in the --as
    // format, and a --size other than 0 is passed to the parser as well.
    const auto bytes = options.empty
                           ? std::vector<uint8_t>{}
                           : tools::parseRegisterValue(options.value, format, options.size);
    if (!bytes) {
        return usageError("\"" + options.value + "\" is not a " + options.format + " value" +
                          (options.size != 0 ? " of " + std::to_string(options.size) + " byte(s)"
                                             : std::string()));
    }
    auto session = openSession(options.session);
    if (!session) {
        return kExitFailure;
    }
    // The skip must be set on the session before the write; when setting it fails, the command
    // fails without writing.
    if (options.noWait && !session->setAttribute(ZT_ATTR_SKIP_COMPLETION_WAIT, 1)) {
        return kExitFailure;
    }
    ZtStatus status = ZT_SUCCESS;
    {
        const WaitingNote waiting(sessionCall(*session, "ZtSetRegister"));
        // With --empty, data() of the empty vector is passed with a size of 0.
        status = ZtSetRegister(session->handle(), static_cast<int32_t>(options.id),
                               static_cast<int32_t>(options.channel), bytes->data(),
                               static_cast<int32_t>(bytes->size()));
    }
    return finishWrite(*session, "ZtSetRegister", status, "register", options);
}

int runCommand(const RegisterOptions& options) {
    auto session = openSession(options.session);
    if (!session) {
        return kExitFailure;
    }
    if (options.noWait && !session->setAttribute(ZT_ATTR_SKIP_COMPLETION_WAIT, 1)) {
        return kExitFailure;
    }
    ZtStatus status = ZT_SUCCESS;
    {
        const WaitingNote waiting(sessionCall(*session, "ZtSendCommand"));
        status = ZtSendCommand(session->handle(), static_cast<int32_t>(options.id));
    }
    return finishWrite(*session, "ZtSendCommand", status, "command", options);
}

int runStatus(const RegisterOptions& options) {
    auto session = openSession(options.session);
    if (!session) {
        return kExitFailure;
    }
    // A negative answer is an error status; any other is the status word itself.
    const ZtStatus word = ZtGetStatus(session->handle());
    if (word < 0) {
        return reportStatus(sessionCall(*session, "ZtGetStatus"), word);
    }
    if (options.json) {
        printJson({{"status", word}});
    } else {
        std::cout << hex4(static_cast<uint32_t>(word)) << std::endl;
    }
    return kExitOk;
}

void addIdArgument(CLI::App& command, RegisterOptions& options, const char* name,
                   const char* description) {
    // The id is a required positional argument, accepted from 0 to kLargestId in decimal or 0x
    // form.
    command.add_option(name, options.id, description)->required()->transform(numberIn(kLargestId));
}

// The callback records the run; the copied shared_ptr keeps the options alive until runner.run has
// been called.
template <typename Run>
void setRunner(CLI::App& command, CommandRunner& runner, std::shared_ptr<RegisterOptions> options,
               Run run) {
    command.callback(
        [&runner, options, run] { runner.run = [options, run] { return run(*options); }; });
}

}  // namespace

void addRegisterCommands(CLI::App& app, CommandRunner& runner) {
    auto* reg = app.add_subcommand("reg", "Read or write a register");
    reg->require_subcommand(1);

    auto getOptions = std::make_shared<RegisterOptions>();
    auto* get = reg->add_subcommand("get", "Read a register (ZtGetRegister)");
    addSessionOptions(*get, getOptions->session);
    addIdArgument(*get, *getOptions, "ID", "Register id");
    addValueOptions(*get, *getOptions);
    get->add_flag("--json", getOptions->json, "Print a JSON object");
    setRunner(*get, runner, getOptions, [](const RegisterOptions& options) {
        return runRead(options, ZtGetRegister, "ZtGetRegister", "register");
    });

    auto setOptions = std::make_shared<RegisterOptions>();
    auto* set =
        reg->add_subcommand("set", "Write a register and await its completion (ZtSetRegister)");
    addSessionOptions(*set, setOptions->session);
    addIdArgument(*set, *setOptions, "ID", "Register id");
    set->add_option("VALUE", setOptions->value, "The value, in the format of --as");
    set->add_flag("--empty", setOptions->empty, "Write no data at all");
    addValueOptions(*set, *setOptions);
    set->add_flag("--no-wait", setOptions->noWait, "Skip the completion wait");
    setRunner(*set, runner, setOptions, runSet);

    auto commandOptions = std::make_shared<RegisterOptions>();
    // cmd, status and caps are added to the app itself, beside reg rather than under it.
    auto* command = app.add_subcommand("cmd", "Send a command: a register write without data");
    addSessionOptions(*command, commandOptions->session);
    addIdArgument(*command, *commandOptions, "ID", "Command id");
    command->add_flag("--no-wait", commandOptions->noWait, "Skip the completion wait");
    setRunner(*command, runner, commandOptions, runCommand);

    auto statusOptions = std::make_shared<RegisterOptions>();
    // The word is printed with hex4, so a status of 5 shows as 0x0005.
    auto* status = app.add_subcommand("status", "Read the instrument's 16-bit status word");
    addSessionOptions(*status, statusOptions->session);
    status->add_flag("--json", statusOptions->json, "Print a JSON object");
    setRunner(*status, runner, statusOptions, runStatus);

    auto capsOptions = std::make_shared<RegisterOptions>();
    auto* caps = app.add_subcommand("caps", "Read a capability (ZtGetDeviceCaps)");
    addSessionOptions(*caps, capsOptions->session);
    addIdArgument(*caps, *capsOptions, "ID", "Capability id");
    addValueOptions(*caps, *capsOptions);
    caps->add_flag("--json", capsOptions->json, "Print a JSON object");
    setRunner(*caps, runner, capsOptions, [](const RegisterOptions& options) {
        return runRead(options, ZtGetDeviceCaps, "ZtGetDeviceCaps", "capability");
    });
}

}  // namespace tarvek::cli
