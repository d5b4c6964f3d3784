// tarvek write and read: one block over the bulk pipes, binary through files or standard
// streams, a hex dump on a terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include <tarvek/Tarvek.h>

#include "tools/cli/commands.h"
#include "tools/cli/numbers.h"
#include "tools/cli/output.h"
#include "tools/common/library_figures.h"
#include "tools/common/register_format.h"

namespace tarvek::cli {

namespace {

using tools::kLargestBlock;
using tools::kLargestId;
using tools::kLargestReply;
constexpr uint32_t kRawClass = 0xFFFF;  // the next transfer whole, header included
constexpr std::size_t kDumpWidth = 16;

// Filled in by the parser for one subcommand: write takes its data from data, file or empty, read
// uses max, gather, raw, hex and out, and both use session and classId.
struct BulkOptions {
    SessionOptions session;
    uint32_t classId = 0;
    // Set by the --class option's each callback, because 0 is both the default and a valid id, so
    // classId alone cannot show whether read was given a class.
    bool classGiven = false;
    std::string data;
    std::string file;
    bool empty = false;
    // runRead refuses a longer reply only after reading it; the read buffer itself is always
    // kLargestReply bytes.
    uint32_t max = kLargestReply;
    bool gather = false;
    bool raw = false;
    bool hex = false;
    // Empty, or "-", sends the reply to standard output.
    std::string out;
};

// Reads what `fd` holds to its end; a folder or a read error is an error with its reason.
std::optional<std::vector<uint8_t>> readAll(int fd, const std::string& what, int& exitCode) {
    // When fstat fails, the folder check is skipped and the read itself reports the error.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        exitCode = fail(what + " is a folder, not data");
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    // Stops once more than kLargestBlock bytes are held, so an endless stream is read at most one
    // chunk past the limit; the caller then sees the size and refuses it.
    while (bytes.size() <= kLargestBlock) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count == 0) {
            return bytes;
        }
        if (count < 0) {
            // A read interrupted by a signal is tried again rather than reported.
            if (errno == EINTR) {
                continue;
            }
            exitCode = fail("cannot read " + what + ": " + std::strerror(errno));
            return std::nullopt;
        }
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    return bytes;  // too long already: the caller says so
}

// The block to send: hex on the command line, a file, or standard input for "-". Empty data is
// sent only when --empty asks for it: a forgotten argument or an empty pipe is a mistake.
std::optional<std::vector<uint8_t>> blockToSend(const BulkOptions& options, int& exitCode) {
    // Counts the ways data was given; "-" arrives as DATA, so it counts the same as hex on the
    // command line.
    const int sources =
        int(!options.data.empty()) + int(!options.file.empty()) + int(options.empty);
    if (sources > 1) {
        exitCode =
            usageError("give the data one way: hex, - for standard input, --file or --empty");
        return std::nullopt;
    }
    if (sources == 0) {
        exitCode = usageError(
            "no data: give hex bytes (01 02 or 0x0102), - for standard input, --file FILE, or "
            "--empty for an empty block");
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> bytes;
    std::string what;
    // --empty returns at once, since the no-data check below would otherwise refuse its empty
    // block.
    if (options.empty) {
        return std::vector<uint8_t>{};
    } else if (options.data == "-") {
        what = "standard input";
        bytes = readAll(STDIN_FILENO, what, exitCode);
    } else if (!options.file.empty()) {
        what = options.file;
        const int fd = ::open(options.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            exitCode = fail("cannot read " + options.file + ": " + std::strerror(errno));
            return std::nullopt;
        }
        bytes = readAll(fd, what, exitCode);
        ::close(fd);
    } else {
        // Hex text such as "01 02" or "0x0102", parsed by the register-value reader.
        bytes = tools::parseRegisterValue(options.data, tools::RegisterFormat::Hex);
        if (!bytes) {
            exitCode = usageError("\"" + options.data + "\" is not hex data (01 02 or 0x0102)");
            return std::nullopt;
        }
    }
    // readAll has already set exitCode and said why.
    if (!bytes) {
        return std::nullopt;
    }
    // An empty file or pipe is refused even though it was read without error.
    if (bytes->empty()) {
        exitCode = usageError(what + " holds no data; --empty sends an empty block");
        return std::nullopt;
    }
    // readAll stops early once past the limit, so this also catches streams it did not read to the
    // end.
    if (bytes->size() > kLargestBlock) {
        exitCode = usageError("a block holds at most " + std::to_string(kLargestBlock) +
                              " bytes; the data is longer");
        return std::nullopt;
    }
    return bytes;
}

int runWrite(const BulkOptions& options) {
    int exitCode = kExitOk;
    const auto block = blockToSend(options, exitCode);
    if (!block) {
        return exitCode;
    }
    // The session opens only after the data is read and checked, so bad input ends the command
    // before any device call.
    auto session = openSession(options.session);
    if (!session) {
        return kExitFailure;
    }
    const ZtStatus status = ZtWriteData(session->handle(), static_cast<int32_t>(options.classId),
                                        block->data(), static_cast<int32_t>(block->size()));
    // Negative statuses are failures and go to reportStatus with the failing call named.
    if (status < 0) {
        return reportStatus(sessionCall(*session, "ZtWriteData"), status);
    }
    return kExitOk;
}

void hexDump(std::ostream& out, const std::vector<uint8_t>& bytes) {
    for (std::size_t offset = 0; offset < bytes.size(); offset += kDumpWidth) {
        char line[128];
        // Each line starts with its offset in eight hex digits: the second line begins 00000010.
        int used = std::snprintf(line, sizeof line, "%08zx ", offset);
        std::string text;
        for (std::size_t column = 0; column < kDumpWidth; ++column) {
            const std::size_t index = offset + column;
            // Two spaces before column 8 split the 16 bytes into two groups of eight.
            const char* gap = column == kDumpWidth / 2 ? "  " : " ";
            if (index < bytes.size()) {
                used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used),
                                      "%s%02x", gap, bytes[index]);
                // Printable ASCII, 0x20 to 0x7E, shows as itself in the text column; every other
                // byte shows as a dot.
                text.push_back(bytes[index] >= 0x20 && bytes[index] < 0x7F
                                   ? static_cast<char>(bytes[index])
                                   : '.');
            } else {
                // Past the data, blank columns keep a short last line's text column in line with
                // the others: 5 bytes leave 11 blanks.
                used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used),
                                      "%s  ", gap);
            }
        }
        out << line << "  |" << text << "|\n";
    }
    out.flush();
}

int runRead(const BulkOptions& options) {
    // classId defaults to 0, so without classGiven a read with no --class would quietly ask for
    // class 0.
    if (!options.raw && !options.classGiven) {
        return usageError("read needs --class C, or --raw for the next transfer whole");
    }
    auto session = openSession(options.session);
    if (!session) {
        return kExitFailure;
    }
    // --gather sets ZT_ATTR_READ_MODE to 1 before the read; if setting it fails, the command ends.
    if (options.gather && !session->setAttribute(ZT_ATTR_READ_MODE, 1)) {
        return kExitFailure;
    }
    // Always room for the largest reply: a reply longer than the buffer makes the library try
    // a second time and wait for another reply, which hides the first one's length.
    std::vector<uint8_t> bytes(kLargestReply);
    const uint32_t classId = options.raw ? kRawClass : options.classId;
    const ZtStatus result = ZtReadData(session->handle(), static_cast<int32_t>(classId),
                                       bytes.data(), static_cast<int32_t>(bytes.size()));
    if (result < 0) {
        return reportStatus(sessionCall(*session, "ZtReadData"), result);
    }
    // The reply has already been taken from the pipe when it is refused for its length.
    if (static_cast<uint32_t>(result) > options.max) {
        return fail("the reply of " + std::to_string(result) + " bytes is longer than --max " +
                    std::to_string(options.max));
    }
    // result is the reply length, so the buffer shrinks to just the reply.
    bytes.resize(static_cast<std::size_t>(result));
    // --out - falls through to standard output, where binary is written unless --hex is given.
    if (!options.out.empty() && options.out != "-") {
        std::ofstream file(options.out, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        // An ofstream that failed to open also fails the flush, so one check covers both opening
        // and writing.
        if (!file.flush()) {
            return fail("cannot write " + options.out);
        }
    } else if (options.hex || (options.out.empty() && isatty(STDOUT_FILENO) != 0)) {
        // A dump is printed when --hex asks for it, or when there is no --out and standard output
        // is a terminal; --out with a file name never dumps.
        hexDump(std::cout, bytes);
    } else {
        // Otherwise the bytes go out unchanged, for a pipe or a redirect.
        std::cout.write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()));
        std::cout.flush();
    }
    return kExitOk;
}

}  // namespace

void addBulkCommands(CLI::App& app, CommandRunner& runner) {
    // The options live in shared_ptrs held by the callbacks, because the parser writes into them
    // after this function returns and the run closure reads them later still.
    auto writeOptions = std::make_shared<BulkOptions>();
    auto* write = app.add_subcommand("write", "Send one block of data to the bulk pipe");
    addSessionOptions(*write, writeOptions->session);
    // write requires --class, bounded by numberIn(kLargestId).
    write->add_option("--class", writeOptions->classId, "Class id of the block")
        ->required()
        ->transform(numberIn(kLargestId));
    write->add_option("DATA", writeOptions->data, "The bytes as hex, or - for standard input");
    write->add_option("--file", writeOptions->file, "Send the contents of this file");
    write->add_flag("--empty", writeOptions->empty, "Send a block without data");
    // The callback runs only when write is the parsed subcommand, and it only stores the work;
    // main calls runner.run after parsing. runner is captured by reference and must outlive the
    // parse.
    write->callback([&runner, writeOptions] {
        runner.run = [writeOptions] { return runWrite(*writeOptions); };
    });

    auto readOptions = std::make_shared<BulkOptions>();
    auto* read = app.add_subcommand("read", "Receive one reply from the bulk pipe");
    addSessionOptions(*read, readOptions->session);
    // read accepts a class range one smaller than write's.
    read->add_option("--class", readOptions->classId, "Class id of the reply to take")
        ->transform(numberIn(kLargestId - 1))
        ->each([options = readOptions.get()](const std::string&) { options->classGiven = true; });
    read->add_option(
            "--max", readOptions->max,
            "Largest reply to accept, in bytes (default " + std::to_string(kLargestReply) + ")")
        ->transform(numberIn(kLargestReply));
    read->add_flag("--gather", readOptions->gather, "Gather one reply from several packets");
    read->add_flag("--raw", readOptions->raw, "Take the next transfer whole, header included");
    read->add_flag("--hex", readOptions->hex, "Print a hex dump even when not on a terminal");
    read->add_option("--out", readOptions->out, "Write the reply to this file");
    read->callback(
        [&runner, readOptions] { runner.run = [readOptions] { return runRead(*readOptions); }; });
}

}  // namespace tarvek::cli
