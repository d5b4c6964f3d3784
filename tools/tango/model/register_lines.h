// The lines of a TarvekInstrument device's "Registers" property: one register attribute each,
// "NAME ID[:CHANNEL] FORMAT [rw] [UNIT] [KEY=VALUE...] [# DESCRIPTION]", FORMAT a register
// format word ("u16", "f32", ...), the variable-length ones with their byte count after a
// slash ("text/16", "hex/4", "bits/2"). The KEY=VALUE words describe the attribute to Tango:
// min and max (writable numbers), format (how GUIs show it, "%6.2f"), change and archive (the
// absolute change that makes a change or archive event, numbers), poll (Tango's polling
// period in ms). The word "memorized" on a "rw" line writes the last value set back to the
// register when the device starts and when the instrument is plugged in again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/common/register_format.h"

namespace tarvek::tango {

struct RegisterLine {
    std::string name;
    int32_t id = 0;
    int32_t channel = 0;
    tools::RegisterFormat format = tools::RegisterFormat::Hex;
    std::size_t size = 0;  // bytes read and written: the natural size, or the count after "/"
    bool writable = false;
    std::string unit;
    std::string description;    // after "#"; empty: the server describes the register
    std::string displayFormat;  // format=
    std::string minimum;        // min=, of a writable number; empty when not given
    std::string maximum;        // max=
    std::string changeStep;     // change=; empty: the format's default (see changeStepOf)
    std::string archiveStep;    // archive=; empty: as changeStep
    int32_t pollMs = 0;         // poll=; 0: not polled unless a client asks
    bool memorized = false;     // "memorized": the last value set is written back at start
                                // and after a replug
    bool operator==(const RegisterLine&) const = default;
};

// Why a line does not parse, with the line as written.
struct RegisterLineError {
    std::string line;
    std::string reason;
};

// The absolute change that makes a change event when the line gives none: 1 for the integer
// formats (every change), 1e-6 for f32 (every change above rounding), nothing for the text
// forms (Tango sends an event on every change of a string without one).
std::string defaultChangeStep(tools::RegisterFormat format);

// The FORMAT words a line takes, the variable-length ones with their count:
// "hex/N u8 u16 u32 i8 i16 i32 f32 text/N bits/N".
std::string registerLineFormats();

// Parses one line; blank lines are not register lines (callers skip them).
std::variant<RegisterLine, RegisterLineError> parseRegisterLine(std::string_view line);

// Every line of the property, blank lines skipped. A line that does not parse, repeats an
// earlier name or takes one of `reserved` goes to `errors` (names are compared without regard
// to letter case, as Tango compares attribute names).
struct RegisterLines {
    std::vector<RegisterLine> lines;
    std::vector<RegisterLineError> errors;
};
RegisterLines parseRegisterLines(const std::vector<std::string>& property,
                                 const std::vector<std::string_view>& reserved);

}  // namespace tarvek::tango
