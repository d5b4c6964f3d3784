// A session on one instrument for the length of a command, opened the way programs open it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tarvek/Tarvek.h>

namespace tarvek::cli {

class Session {
  public:
    // Opens `target` (a resource string or a logical name of the machine store) with
    // ZtOpenDevice. On failure reports the status, with a hint where the stores tell why, and
    // returns nothing.
    static std::optional<Session> open(const std::string& target);

    Session(Session&& other) noexcept;
    Session& operator=(Session&&) = delete;
    ~Session();

    int32_t handle() const { return handle_; }
    const std::string& target() const { return target_; }

    // ZtSetAttribute, reported on failure; returns whether it was set.
    bool setAttribute(int32_t attribute, int32_t value) const;

  private:
    Session(std::string target, int32_t handle) : target_(std::move(target)), handle_(handle) {}

    std::string target_;
    int32_t handle_ = 0;
};

// The library only says "invalid resource" for a name; the stores say which mistake it is
// (a name of the user store only, a name without a resource string, no such name): a note.
void explainUnknownName(const std::string& name);

// "ZtGetRegister(BenchScope)": a per-session call as it is reported.
std::string sessionCall(const Session& session, const char* function);

}  // namespace tarvek::cli
