// The monitor's one session on its instrument, and the thread that drives it: transactions run
// off the window's thread, one at a time, in the order they were asked for. A session that could
// not be opened is opened again at each round; one whose instrument is gone reports
// "disconnected" and works again with the same handle once the library has re-bound it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tools/common/library_api.h"
#include "tools/monitor/model/event_log.h"
#include "tools/monitor/model/watch_list.h"

namespace tarvek::monitor {

// Missing: the library knows no instrument or logical name by the text asked for.
enum class Connection { Unknown, Connected, Disconnected, Missing };

// A row as a transaction needs it, with the id by which the window finds the row again (rows
// may be added, removed or edited while a transaction runs).
struct RowJob {
    int rowId = 0;
    WatchEntry entry;
};

struct RowOutcome {
    int rowId = 0;
    ZtStatus status = ZT_SUCCESS;  // a byte count or a status
    std::string statusText;        // "ZT_ERROR_...: text" after a failure
    std::vector<uint8_t> value;    // the bytes read (reads only)
    Clock::time_point at;
};

struct ReadRound {
    std::vector<RowJob> rows;
    bool events = true;     // drain the session's events after the reads
    bool scheduled = true;  // a round of the poll schedule, not a read-back after a write
};

struct WriteRequest {
    RowJob row;
    std::vector<uint8_t> bytes;
};

using Job = std::variant<ReadRound, WriteRequest>;

struct JobResult {
    bool write = false;
    bool scheduledRound = false;
    std::vector<RowOutcome> rows;
    std::vector<LoggedEvent> events;
    Connection connection = Connection::Unknown;
    std::string connectionText;  // why it is disconnected, or empty
    std::string model;           // the instrument's model text, once read
    std::string resource;        // the session's canonical resource string, once read
    uint32_t timeoutMs = 0;      // the session's time-out, once read; 0 before
};

// Runs jobs on the calling thread; the worker below calls it from its own thread.
class MonitorSession {
  public:
    // At most this many events are taken per round, so that reads are not starved.
    static constexpr int kEventsPerRound = 64;

    MonitorSession(tools::LibraryApi& api, std::string resource);
    ~MonitorSession();
    MonitorSession(const MonitorSession&) = delete;
    MonitorSession& operator=(const MonitorSession&) = delete;

    JobResult run(const Job& job);
    int32_t handle() const { return handle_; }

  private:
    bool ensureOpen(JobResult& result);
    RowOutcome read(const RowJob& row);
    RowOutcome write(const WriteRequest& request);
    void drainEvents(JobResult& result);
    void note(ZtStatus status, JobResult& result);
    std::string describe(ZtStatus status);

    tools::LibraryApi& api_;
    std::string resource_;
    int32_t handle_ = 0;
    bool modelRead_ = false;
    bool resourceRead_ = false;
    bool timeoutRead_ = false;
};

class SessionWorker {
  public:
    using Deliver = std::function<void(JobResult)>;

    // `deliver` is called on the worker's thread with each job's result.
    SessionWorker(tools::LibraryApi& api, std::string resource, Deliver deliver);
    // Finishes the job in progress, drops the others, closes the session and joins the thread.
    ~SessionWorker();
    SessionWorker(const SessionWorker&) = delete;
    SessionWorker& operator=(const SessionWorker&) = delete;

    void post(Job job);
    std::size_t pending() const;

  private:
    void loop();

    MonitorSession session_;
    Deliver deliver_;
    mutable std::mutex mutex_;  // guards jobs_ and stopping_
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace tarvek::monitor
