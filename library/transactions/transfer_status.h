// The one mapping between the transport's statuses and the library's: what each transfer step
// of a transaction returns to its caller for what the transport said, and the way back for a
// turn on the instrument that was lost while it gave way.
#pragma once

#include "library/transport/transport.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

// The transfer steps whose transport status becomes a library status.
enum class TransferStep {
    RegisterRead,    // the control IN transfer of ZtGetRegister, ZtGetDeviceCaps, ZtGetStatus
    RegisterWrite,   // the control OUT transfer of ZtSetRegister, ZtSendCommand, after retries
    DescriptorRead,  // the device and string descriptor reads of the model name attribute
    BulkOutBind,     // bind and reset of the bulk OUT endpoint (ZtWriteData)
    BulkInBind,      // bind and reset of the bulk IN endpoint (ZtReadData)
    BulkWrite,       // the OUT transfer of ZtWriteData
    BulkRead,        // a transfer of ZtReadData's reply
    InterruptPoll,   // bind, reset and read of the interrupt endpoint
};

// The statuses by which the transport says that the instrument is gone: it was removed, it
// does not answer, or its device number leads nowhere any more.
[[nodiscard]] bool meansInstrumentGone(transport::TransportStatus status);

// The library status of `step` ending with `status`; ZT_SUCCESS means the step went through
// (for RegisterWrite also a time-out: the completion event decides whether the write arrived).
// Failures are logged under "transactions".
[[nodiscard]] ZtStatus libraryStatusOf(TransferStep step, transport::TransportStatus status);

// The transport status that a transfer reports when its turn was lost with `lost` while it
// gave way (a reader then answers as if its pipe read had failed so).
[[nodiscard]] transport::TransportStatus transportStatusOfLostTurn(ZtStatus lost);

// The step's name in log lines and test names.
[[nodiscard]] const char* transferStepName(TransferStep step);

}  // namespace tarvek
