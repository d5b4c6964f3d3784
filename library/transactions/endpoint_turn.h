// A transfer that waits for the instrument (a bulk read, an interrupt poll) holds it while it
// waits: the device's access mutex, for a poll also the library's listLock, and the endpoint's
// binding. While another thread or process wants the instrument, the turn gives all of them
// back between slices of its wait, and after any transfer that received something, lets the
// others through and queues up again for the rest of its time. A lone user keeps one transfer
// with its whole time-out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "library/transactions/access_barrier.h"
#include "library/transactions/session_port.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

class EndpointTurn {
  public:
    // Binds (and resets) the endpoint into its argument; ZT_SUCCESS or the caller's status for
    // the failure. Called again after each time the turn gave way.
    using Bind = std::function<ZtStatus(std::unique_ptr<transport::PipeBinding>&)>;
    // The same on the session's connection now, which a device-list update that the turn gave
    // way to has made anew.
    using BindOn =
        std::function<ZtStatus(transport::UsbDevice&, std::unique_ptr<transport::PipeBinding>&)>;

    // `deviceHandle`: the session, looked up again after the access mutex is had, when the
    // turn also holds listLock (a poll, which an update must not meet); -1 when it does not.
    // A turn that holds listLock gives way to a device-list update of its program too, and
    // binds on the session's connection as the update left it.
    EndpointTurn(SessionPort& port, const SessionLink& link, int32_t deviceHandle, Bind bind);
    EndpointTurn(SessionPort& port, const SessionLink& link, int32_t deviceHandle, BindOn bind);
    ~EndpointTurn();
    EndpointTurn(const EndpointTurn&) = delete;
    EndpointTurn& operator=(const EndpointTurn&) = delete;

    // Waits for the access mutex (`waitMs`), takes listLock, checks the session and binds.
    // ZT_SUCCESS; ZT_ERROR_TIMEOUT; ZT_ERROR_SYSTEM_ERROR (abandoned, failed, no mutex);
    // ZT_ERROR_DEVICE_DISCONNECTED; or what `bind` answered.
    [[nodiscard]] ZtStatus enter(uint32_t waitMs = kAccessWaitMs);

    enum class GivingWay {
        WhileOthersWait,
        Never,  // a reply has begun to come: its rest must not go to another reader
    };

    // One transfer into `buffer` within `timeoutMs` from now (transport::NO_TIMEOUT: without
    // limit), giving way as often as others wait unless told never to (also before the
    // transfer, when the turn already made one since others began to wait). The pipe read's status;
    // when the turn could not be had again, TRANSPORT_TIMEOUT, TRANSPORT_NOT_PRESENT or
    // TRANSPORT_FAILURE, and lostStatus() tells the library's status.
    // `kept`, when given, is asked before each transfer (whenever the turn was had again) for
    // a reply that another reader kept for this one: Taken, with it in `buffer` and `length`
    // (the room on entry), ends the read as a transfer would; NoRoom (nothing kept for this
    // reader, and nowhere to keep a reply of another's that the pipe might bring) makes the
    // turn let others through, or pause a slice, and ask again, until the time-out.
    enum class KeptAnswer { None, Taken, NoRoom };
    using Kept = std::function<KeptAnswer(uint8_t* buffer, uint32_t& length)>;
    [[nodiscard]] transport::TransportStatus read(uint8_t* buffer, uint32_t& length,
                                                  uint32_t timeoutMs, GivingWay givingWay,
                                                  const Kept& kept = nullptr);

    // ZT_SUCCESS while the turn is held; else why it was lost.
    [[nodiscard]] ZtStatus lostStatus() const { return lost_; }

  private:
    enum class Leaving { Done, HandOver };
    void leave(Leaving leaving = Leaving::Done);
    // Lets the others through and queues again behind them for at most `timeLeftMs` (and the
    // access wait); false when the turn was lost (ZT_ERROR_TIMEOUT when the time ran out).
    bool giveWay(uint32_t timeLeftMs);
    bool othersWaiting() const;

    SessionPort& port_;
    const SessionLink& link_;
    const int32_t deviceHandle_;
    const BindOn bind_;
    std::shared_ptr<transport::UsbDevice> device_;  // the session's connection
    bool accessHeld_ = false;
    std::unique_lock<std::mutex> listGuard_;
    std::unique_ptr<transport::PipeBinding> binding_;
    ZtStatus lost_ = ZT_SUCCESS;
    uint32_t transfersInTurn_ = 0;  // since the turn was last entered
};

}  // namespace tarvek
