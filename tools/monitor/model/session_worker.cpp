// The session and its worker thread.
#include "tools/monitor/model/session_worker.h"

#include <array>
#include <cstring>

#include "tools/common/library_figures.h"

namespace tarvek::monitor {

namespace {

// Room for a text attribute: the library writes at most 256 bytes.
constexpr std::size_t kAttributeBuffer = 256;
using tools::kNoEvent;

}  // namespace

MonitorSession::MonitorSession(tools::LibraryApi& api, std::string resource)
    : api_(api), resource_(std::move(resource)) {}

MonitorSession::~MonitorSession() {
    // A handle of 0 means no open ever succeeded, so there is nothing to close; the close status
    // is discarded.
    if (handle_ != 0) {
        (void)api_.closeDevice(handle_);
    }
}

std::string MonitorSession::describe(ZtStatus status) {
    // statusLine joins the status name with the library's text for it, and yields an empty string
    // for a non-negative status.
    return statusLine(status, api_.errorText(status));
}

void MonitorSession::note(ZtStatus status, JobResult& result) {
    // Only a disconnect sets Disconnected. A success or byte count sets Connected. Any other
    // failure sets Connected only while nothing is known yet, so it leaves an earlier Disconnected
    // in place.
    if (status == ZT_ERROR_DEVICE_DISCONNECTED) {
        result.connection = Connection::Disconnected;
        result.connectionText = describe(status);
    } else if (status >= 0 || result.connection == Connection::Unknown) {
        // Any other answer came from the instrument, so it is there.
        result.connection = Connection::Connected;
    }
}

bool MonitorSession::ensureOpen(JobResult& result) {
    // The device is opened only while no handle is held. A failed open is therefore tried again on
    // every job, and a handle, once got, is kept through disconnects.
    if (handle_ == 0) {
        int32_t handle = 0;
        const ZtStatus status = api_.openDevice(resource_.c_str(), &handle);
        if (status < 0) {
            // The library takes an unknown logical name as an invalid resource: no instrument
            // will ever come back under it, unlike one that is only unplugged.
            result.connection = status == ZT_ERROR_INVALID_RESOURCE ? Connection::Missing
                                                                    : Connection::Disconnected;
            result.connectionText = describe(status);
            return false;
        }
        handle_ = handle;
    }
    // Each attribute is read at most once per session, and a failed read is tried again on the
    // next job. The value appears only in the result of the job that read it; later results carry
    // 0 or empty, which WatchSession takes as "not told".
    if (!timeoutRead_) {
        // How long a stalled write may keep the session busy; the window shows it meanwhile.
        std::array<char, kAttributeBuffer> value{};
        if (api_.getAttribute(handle_, ZT_ATTR_TIMEOUT, value.data()) >= 0) {
            // The first four bytes of the buffer are taken as the time-out, in the host's byte
            // order.
            std::memcpy(&result.timeoutMs, value.data(), sizeof result.timeoutMs);
            timeoutRead_ = true;
        }
    }
    if (!resourceRead_) {
        std::array<char, kAttributeBuffer> text{};
        if (api_.getAttribute(handle_, ZT_ATTR_RESOURCE_NAME, text.data()) >= 0) {
            // strnlen stops at the buffer's end, so a text that fills all 256 bytes without a
            // terminator is still bounded.
            result.resource.assign(text.data(), strnlen(text.data(), text.size()));
            resourceRead_ = true;
        }
    }
    if (!modelRead_) {
        std::array<char, kAttributeBuffer> text{};
        if (api_.getAttribute(handle_, ZT_ATTR_MODEL_NAME, text.data()) >= 0) {
            result.model.assign(text.data(), strnlen(text.data(), text.size()));
            modelRead_ = true;
        }
    }
    return true;
}

RowOutcome MonitorSession::read(const RowJob& row) {
    RowOutcome outcome;
    outcome.rowId = row.rowId;
    // The buffer holds the row's size, zero-filled; on success the library returns the number of
    // bytes it delivered.
    std::vector<uint8_t> buffer(row.entry.size, 0);
    outcome.status = api_.getRegister(handle_, row.entry.regId, row.entry.channel, buffer.data(),
                                      static_cast<int32_t>(buffer.size()));
    outcome.at = Clock::now();
    if (outcome.status >= 0) {
        // The value is cut to the delivered count but never grown: with size 4, status 2 keeps 2
        // bytes and status 9 keeps 4.
        buffer.resize(std::min(buffer.size(), static_cast<std::size_t>(outcome.status)));
        outcome.value = std::move(buffer);
    } else {
        outcome.statusText = describe(outcome.status);
    }
    return outcome;
}

RowOutcome MonitorSession::write(const WriteRequest& request) {
    RowOutcome outcome;
    outcome.rowId = request.row.rowId;
    // The session's own completion settings (attributes 8, 9, 13, 101) decide how the write
    // is confirmed; the monitor does not change them.
    outcome.status =
        api_.setRegister(handle_, request.row.entry.regId, request.row.entry.channel,
                         request.bytes.data(), static_cast<int32_t>(request.bytes.size()));
    outcome.at = Clock::now();
    // After a success this is empty, because statusLine returns nothing for a non-negative status.
    outcome.statusText = describe(outcome.status);
    return outcome;
}

void MonitorSession::drainEvents(JobResult& result) {
    // Events beyond 64 stay queued for the next round's drain.
    for (int taken = 0; taken < kEventsPerRound; ++taken) {
        int32_t id = kNoEvent;
        int32_t value = 0;
        int32_t qualifier = 0;
        const ZtStatus status = api_.handleEvent(handle_, &id, &value, &qualifier);
        // A queued event is delivered even when the call's own poll failed; only the absence of
        // an event ends the drain.
        if (id == kNoEvent) {
            // Of the failures of a poll that found no event, only a disconnect is recorded; others
            // are dropped.
            if (status == ZT_ERROR_DEVICE_DISCONNECTED) {
                note(status, result);
            }
            return;
        }
        // The id and the qualifier are narrowed to 16 bits.
        result.events.push_back(LoggedEvent{Clock::now(), static_cast<uint16_t>(id), value,
                                            static_cast<uint16_t>(qualifier)});
    }
}

JobResult MonitorSession::run(const Job& job) {
    JobResult result;
    result.write = std::holds_alternative<WriteRequest>(job);
    if (const auto* round = std::get_if<ReadRound>(&job)) {
        result.scheduledRound = round->scheduled;
    }
    // After a failed open, every row gets ZT_ERROR_DEVICE_DISCONNECTED with the connection's text,
    // even when the state is Missing, and no events are taken.
    if (!ensureOpen(result)) {
        // The rows learn why nothing was read.
        if (const auto* round = std::get_if<ReadRound>(&job)) {
            for (const RowJob& row : round->rows) {
                result.rows.push_back(RowOutcome{row.rowId,
                                                 ZT_ERROR_DEVICE_DISCONNECTED,
                                                 result.connectionText,
                                                 {},
                                                 Clock::now()});
            }
        } else {
            const auto& request = std::get<WriteRequest>(job);
            result.rows.push_back(RowOutcome{request.row.rowId,
                                             ZT_ERROR_DEVICE_DISCONNECTED,
                                             result.connectionText,
                                             {},
                                             Clock::now()});
        }
        return result;
    }
    if (const auto* round = std::get_if<ReadRound>(&job)) {
        for (const RowJob& row : round->rows) {
            result.rows.push_back(read(row));
            // Each read's status is noted at once, so a disconnect on any row is seen before
            // events are drained.
            note(result.rows.back().status, result);
        }
        // Events are skipped once any read in this round reported a disconnect.
        if (round->events && result.connection != Connection::Disconnected) {
            drainEvents(result);
        }
    } else {
        result.rows.push_back(write(std::get<WriteRequest>(job)));
        note(result.rows.back().status, result);
    }
    return result;
}

SessionWorker::SessionWorker(tools::LibraryApi& api, std::string resource, Deliver deliver)
    : session_(api, std::move(resource)),
      deliver_(std::move(deliver)),
      thread_([this] { loop(); }) {}

SessionWorker::~SessionWorker() {
    {
        std::lock_guard lock(mutex_);
        // Clearing the queue under the lock means the loop, which checks stopping_ first, never
        // starts a queued job.
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    // join waits for the job in progress and its delivery. session_ is destroyed after this body,
    // so the device is closed only once the thread has ended.
    thread_.join();
}

void SessionWorker::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    // The waiter is woken after the lock is released, so it does not wake only to block on the
    // mutex.
    wake_.notify_one();
}

std::size_t SessionWorker::pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void SessionWorker::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // The predicate guards against spurious wake-ups and against a job posted before the
            // wait began.
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The transaction and the delivery run outside the lock, so post and pending never wait
        // for the instrument.
        deliver_(session_.run(job));
    }
}

}  // namespace tarvek::monitor
