// The attribute fields of a session (TSSessionData) that steer its transactions, with the
// values a new session starts with.
#pragma once

#include <cstdint>

namespace tarvek {

inline constexpr uint32_t kDefaultTimeoutMs = 10000;
inline constexpr uint16_t kDefaultCompletionEventId = 0x67FF;

struct SessionAttributes {
    int32_t userData = 0;                                    // ZT_ATTR_USER_DATA
    uint32_t timeoutMs = kDefaultTimeoutMs;                  // ZT_ATTR_TIMEOUT
    uint16_t waitForCompletion = 1;                          // ZT_ATTR_WAIT_FOR_COMPLETION
    uint16_t completionEventId = kDefaultCompletionEventId;  // ZT_ATTR_COMPLETION_EVENT_ID
    uint16_t checkAcknowledge = 0;                           // ZT_ATTR_CHECK_ACKNOWLEDGE
    uint16_t skipCompletionWait = 0;                         // ZT_ATTR_SKIP_COMPLETION_WAIT
    uint16_t bulkInEndpointSelect = 0;                       // ZT_ATTR_BULK_IN_ENDPOINT
    uint16_t eventHandlingEnabled = 1;                       // ZT_ATTR_EVENT_HANDLING
    uint16_t readMode = 0;                                   // ZT_ATTR_READ_MODE
};

}  // namespace tarvek
