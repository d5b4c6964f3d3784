// tarvek events: hands out the instrument's queued events, once or for as long as it runs.
#include <unistd.h>

#include <iostream>
#include <memory>

#include <tarvek/Tarvek.h>

#include "tools/cli/commands.h"
#include "tools/cli/numbers.h"
#include "tools/cli/output.h"
#include "tools/cli/stop_signal.h"
#include "tools/common/library_figures.h"
#include "tools/common/status_names.h"

namespace tarvek::cli {

namespace {

using tools::kNoEvent;

// id, when set, filters what is shown but not what is taken from the queue; intervalMs is only
// used while following.
struct EventsOptions {
    SessionOptions session;
    bool follow = false;
    bool json = false;
    std::optional<uint32_t> id;
    uint64_t count = 0;  // 0: no limit
    double timeoutSeconds = 0;
    uint32_t intervalMs = 100;
};

struct Event {
    // Starts as kNoEvent so a poll that writes no id reads as no event.
    int32_t id = kNoEvent;
    int32_t value = 0;
    int32_t qualifier = 0;
    ZtStatus status = ZT_SUCCESS;
};

nlohmann::json eventJson(const Event& event) {
    return {{"time", timestampNow()},
            {"event_id", event.id},
            {"value", event.value},
            {"qualifier", event.qualifier},
            {"status", tools::statusName(event.status)}};
}

// The text line ends with std::endl, which flushes, so each event shows at once even when output
// goes to a pipe while following.
void printEvent(const Event& event, bool json) {
    if (json) {
        printJsonLine(eventJson(event));
        return;
    }
    std::cout << timestampNow() << "  id " << hex4(static_cast<uint32_t>(event.id)) << "  value "
              << event.value << "  qualifier " << hex4(static_cast<uint32_t>(event.qualifier))
              << std::endl;
}

class EventReader {
  public:
    EventReader(const Session& session, const EventsOptions& options)
        : session_(session), options_(options) {}

    // Hands out the oldest event; nothing when the queue is empty. `exitCode` is set when the
    // session fails for good.
    std::optional<Event> next(std::optional<int>& exitCode) {
        Event event;
        event.status = ZtHandleEvent(session_.handle(), &event.id, &event.value, &event.qualifier);
        // An event is handed out whatever its status, since that status can belong to a poll that
        // failed yet still delivered it.
        if (event.id != kNoEvent) {
            noteDeliveryStatus(event.status);
            return event;
        }
        // An empty queue also ends a disconnection, so a later disconnect is reported again.
        if (event.status == ZT_ERROR_QUEUE_EMPTY) {
            disconnected_ = false;
            return std::nullopt;
        }
        if (event.status == ZT_ERROR_DEVICE_DISCONNECTED && options_.follow) {
            // The library binds the session again when the instrument comes back.
            if (!disconnected_) {
                warnStatus(sessionCall(session_, "ZtHandleEvent"), event.status);
                note("waiting for the instrument to come back");
            }
            disconnected_ = true;
            return std::nullopt;
        }
        // Polling switched off (a warning) ends the command as an error does: nothing can come.
        exitCode = reportStatus(sessionCall(session_, "ZtHandleEvent"), event.status);
        return std::nullopt;
    }

  private:
    // An event still comes with the status of a poll that failed (a time-out, an overflow).
    void noteDeliveryStatus(ZtStatus status) {
        // lastWarned_ follows every status, success included, so a run of the same failure warns
        // once: timeout, timeout, success, timeout warns twice.
        if (status != ZT_SUCCESS && status != lastWarned_) {
            warnStatus(sessionCall(session_, "ZtHandleEvent"), status);
        }
        lastWarned_ = status;
    }

    const Session& session_;
    const EventsOptions& options_;
    bool disconnected_ = false;
    ZtStatus lastWarned_ = ZT_SUCCESS;
};

int runEvents(const EventsOptions& options) {
    auto session = openSession(options.session);
    if (!session) {
        return kExitFailure;
    }
    catchStopSignals();
    const RunLimit limit(options.timeoutSeconds);
    EventReader reader(*session, options);
    std::vector<Event> drained;
    uint64_t shown = 0;
    // A stop signal or the time limit ends the loop between polls; events gathered for JSON are
    // still printed below.
    while (!stopRequested() && !limit.reached()) {
        std::optional<int> exitCode;
        const auto event = reader.next(exitCode);
        if (exitCode) {
            return *exitCode;
        }
        if (!event) {
            // Without --follow the first empty poll means the queue is drained.
            if (!options.follow) {
                break;
            }
            pauseUnlessStopped(std::chrono::milliseconds(options.intervalMs));
            continue;
        }
        // A filtered-out event is already taken off the queue and is not counted toward --count.
        if (options.id && static_cast<uint32_t>(event->id) != *options.id) {
            continue;
        }
        // Following prints each event as it comes, in text or JSON lines; only a one-shot JSON run
        // gathers them into one array.
        if (options.follow || !options.json) {
            printEvent(*event, options.json);
        } else {
            drained.push_back(*event);
        }
        // shown counts printed and gathered events alike; with --count 3 the loop stops right
        // after the third.
        if (options.count != 0 && ++shown >= options.count) {
            break;
        }
    }
    if (shown == 0 && !options.follow && !options.json && isatty(STDOUT_FILENO) != 0) {
        // On a terminal an empty answer looks like a hang or a fault; scripts keep the empty
        // output (standard output is not a terminal there).
        note(options.id ? "no event " + hex4(*options.id) + " was queued"
                        : std::string("no event was queued"));
    }
    // The array is printed even when empty, so a script gets [].
    if (!options.follow && options.json) {
        auto list = nlohmann::json::array();
        for (const auto& event : drained) {
            list.push_back(eventJson(event));
        }
        printJson(list);
    }
    return kExitOk;
}

}  // namespace

void addEventsCommand(CLI::App& app, CommandRunner& runner) {
    // Shared by the parser and the run lambda, so the options stay alive until the command runs.
    auto options = std::make_shared<EventsOptions>();
    auto* command = app.add_subcommand("events", "Take the instrument's queued events");
    addSessionOptions(*command, options->session);
    command->add_flag("--follow,-f", options->follow,
                      "Keep polling and print each event as it comes, until interrupted");
    // The id is limited by numberIn(tools::kLargestId) and compared against each event id as an
    // unsigned number.
    command->add_option("--id", options->id, "Show only events with this id (others are taken too)")
        ->transform(numberIn(tools::kLargestId));
    command->add_option("--count", options->count, "Stop after this many events")
        ->transform(numberIn(0xFFFFFFFFu));
    command->add_option("--timeout", options->timeoutSeconds, "Stop after this many seconds")
        ->check(secondsValue());
    command
        ->add_option("--interval-ms", options->intervalMs,
                     "Pause between polls of an empty queue while following (default 100)")
        ->transform(numberIn(60000));
    command->add_flag("--json", options->json,
                      "A JSON array; with --follow one JSON object a line");
    command->callback(
        [&runner, options] { runner.run = [options] { return runEvents(*options); }; });
}

}  // namespace tarvek::cli
