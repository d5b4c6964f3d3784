// Transport statuses to library statuses, per transfer step. The steps differ where a caller
// is promised something different (each difference is said below); everywhere else the
// statuses that mean "the instrument is gone" give ZT_ERROR_DEVICE_DISCONNECTED.
#include "library/transactions/transfer_status.h"

#include "platform/debug_log.h"

namespace tarvek {
namespace {

ZtStatus goneOrSystemError(transport::TransportStatus status) {
    return meansInstrumentGone(status) ? ZT_ERROR_DEVICE_DISCONNECTED : ZT_ERROR_SYSTEM_ERROR;
}

ZtStatus mapFailure(TransferStep step, transport::TransportStatus status) {
    switch (step) {
        case TransferStep::RegisterWrite:
            // A write whose control transfer timed out may have reached the instrument: its
            // completion event decides, as for a write that went through.
            return status == transport::TRANSPORT_TIMEOUT ? ZT_SUCCESS : goneOrSystemError(status);
        case TransferStep::RegisterRead:
            // A read is not retried, so one transfer that got no answer (NO_RESPONSE) is a
            // failed read, not proof that the instrument is gone; only a device the transport
            // saw removed is. A write reaches its status after a whole retry window through
            // device-list updates, where no answer at all means gone.
            return status == transport::TRANSPORT_NOT_PRESENT ? ZT_ERROR_DEVICE_DISCONNECTED
                                                              : ZT_ERROR_SYSTEM_ERROR;
        case TransferStep::DescriptorRead:
        case TransferStep::BulkInBind:
            return goneOrSystemError(status);
        case TransferStep::BulkOutBind:
            // A write names the missing endpoint; a read meets it as a failed bind (and its
            // second attempt fails alike), as its callers have always been told.
            return status == transport::TRANSPORT_NO_PIPE ? ZT_ERROR_NO_BULK_ENDPOINT
                                                          : goneOrSystemError(status);
        case TransferStep::BulkWrite:
            // A write that failed once its endpoint was bound and reset is reported as a
            // failed transfer: the bind and reset just before would have seen a removed
            // device, and an update tells the session so at its next call.
            return status == transport::TRANSPORT_TIMEOUT ? ZT_ERROR_TIMEOUT
                                                          : ZT_ERROR_SYSTEM_ERROR;
        case TransferStep::BulkRead:
            // Any failed read of a reply ends with a time-out, whatever the transport said:
            // the caller learns only that no reply came, and ZtReadData makes no second
            // attempt after a time-out.
            return ZT_ERROR_TIMEOUT;
        case TransferStep::InterruptPoll:
            // Polls run inside completion waits and event handling, which tell a time-out
            // (nothing came) from every other failure; the session is found disconnected by
            // the poll's own check after the next update.
            return status == transport::TRANSPORT_TIMEOUT ? ZT_ERROR_TIMEOUT
                                                          : ZT_ERROR_SYSTEM_ERROR;
    }
    return ZT_ERROR_SYSTEM_ERROR;
}

}  // namespace

bool meansInstrumentGone(transport::TransportStatus status) {
    return status == transport::TRANSPORT_NOT_PRESENT ||
           status == transport::TRANSPORT_NO_RESPONSE || status == transport::TRANSPORT_NOT_FOUND ||
           status == transport::TRANSPORT_NO_INSTANCE;
}

ZtStatus libraryStatusOf(TransferStep step, transport::TransportStatus status) {
    if (status == transport::TRANSPORT_SUCCESS) {
        return ZT_SUCCESS;
    }
    const ZtStatus mapped = mapFailure(step, status);
    TARVEK_LOG(Transactions, Info, "%s: transport status 0x%08X gives 0x%08X%s",
               transferStepName(step), static_cast<unsigned>(status), static_cast<unsigned>(mapped),
               mapped == ZT_ERROR_DEVICE_DISCONNECTED ? " (instrument gone)" : "");
    return mapped;
}

transport::TransportStatus transportStatusOfLostTurn(ZtStatus lost) {
    switch (lost) {
        case ZT_ERROR_TIMEOUT:
            return transport::TRANSPORT_TIMEOUT;
        case ZT_ERROR_DEVICE_DISCONNECTED:
            return transport::TRANSPORT_NOT_PRESENT;
        default:
            return transport::TRANSPORT_FAILURE;
    }
}

const char* transferStepName(TransferStep step) {
    switch (step) {
        case TransferStep::RegisterRead:
            return "register read";
        case TransferStep::RegisterWrite:
            return "register write";
        case TransferStep::DescriptorRead:
            return "descriptor read";
        case TransferStep::BulkOutBind:
            return "bulk OUT bind";
        case TransferStep::BulkInBind:
            return "bulk IN bind";
        case TransferStep::BulkWrite:
            return "bulk write";
        case TransferStep::BulkRead:
            return "bulk read";
        case TransferStep::InterruptPoll:
            return "interrupt poll";
    }
    return "transfer";
}

}  // namespace tarvek
