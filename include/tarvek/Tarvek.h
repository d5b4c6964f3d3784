/*
 * Tarvek64 — control of USB instrument modules (vendor id 0x5C1B).
 *
 * The only header a host program needs. It compiles as C99 and as C++.
 *
 * Results: every export but ZtGetDeviceCount returns a ZtStatus. 0 is success, a negative
 * value an error, a positive 0x3FFF.... value a warning. ZtGetRegister, ZtGetDeviceCaps and
 * ZtReadData return a byte count and ZtGetStatus a status word in place of plain success:
 * test those by their sign.
 *
 * Threads: every export may be called from any thread. The library keeps its device list
 * current by itself on a watcher thread of its own (about 100 ms after the bus last
 * changed) and serialises that update with the calls of the host. Sessions may be shared
 * between threads; the events of one instrument are queued once per process and shared by
 * all its sessions.
 *
 * Several users of one instrument (threads, sessions, processes) lose nothing to each other:
 * a register transaction keeps the instrument's access lock until its own completion event
 * has come, and no other call takes, merges or discards that event meanwhile; a full event
 * queue does not stop register access; a read never consumes a reply its caller does not
 * get. A process that exits or is killed at any point leaves the machine-wide locks free or
 * abandoned (the next user hears "abandoned" once and goes on), and a child forked while
 * another thread was inside the library starts a library of its own at its first call (the
 * parent's session handles are not valid there). A bulk read or an event poll that waits for
 * the instrument lets other threads and processes through while they wait for it (within
 * about 20 ms, also when it keeps receiving replies of other classes) and then waits on for
 * the rest of its own time-out; alone, it waits in one transfer. A bulk reply that a read
 * meets while a reader of any process on the machine waits for its class (a read of it has
 * begun, or the process wrote a block of that class in the last 10 s) is kept for that
 * reader; replies nobody waits for are dropped. See
 * sharing.md, installed beside this header's package documentation
 * (share/doc/libtarvek64-dev/) and in the sources' docs/ folder.
 *
 * Texts are zero-terminated 8-bit strings. Buffers are owned by the caller.
 */
#ifndef TARVEK_TARVEK_H
#define TARVEK_TARVEK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TARVEK_BUILDING_LIBRARY)
#define ZT_EXPORT __attribute__((visibility("default")))
#else
#define ZT_EXPORT
#endif

/* A signed 32-bit status code. */
typedef int32_t ZtStatus;

#define ZT_STATUS_CODE(code) ((ZtStatus)(uint32_t)(code))

/* ---- Status codes -------------------------------------------------------------------- */
#define ZT_SUCCESS ZT_STATUS_CODE(0x00000000u)
#define ZT_ERROR_SYSTEM_ERROR ZT_STATUS_CODE(0xBFFF0000u)
#define ZT_ERROR_NOT_INITIALIZED ZT_STATUS_CODE(0xBFFF0001u)
#define ZT_ERROR_ALREADY_INITIALIZED ZT_STATUS_CODE(0xBFFF0002u)
#define ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED ZT_STATUS_CODE(0xBFFF001Du)
#define ZT_ERROR_INVALID_OBJECT ZT_STATUS_CODE(0xBFFF000Eu)
#define ZT_ERROR_INVALID_RESOURCE ZT_STATUS_CODE(0xBFFF0012u)
#define ZT_ERROR_RAW_READ_PROTOCOL ZT_STATUS_CODE(0xBFFF0035u)
#define ZT_ERROR_ATTRIBUTE_READ_ONLY ZT_STATUS_CODE(0xBFFF001Fu)
#define ZT_ERROR_RESOURCE_NOT_FOUND ZT_STATUS_CODE(0xBFFF0011u)
#define ZT_ERROR_TIMEOUT ZT_STATUS_CODE(0xBFFF0015u)
#define ZT_ERROR_QUEUE_OVERFLOW ZT_STATUS_CODE(0xBFFF002Du)
#define ZT_ERROR_QUEUE_EMPTY ZT_STATUS_CODE(0xBFFF002Eu)
#define ZT_ERROR_ALLOCATION ZT_STATUS_CODE(0xBFFF003Cu)
#define ZT_ERROR_NO_BULK_ENDPOINT ZT_STATUS_CODE(0xBFFF002Fu)
#define ZT_ERROR_USER_BUFFER ZT_STATUS_CODE(0xBFFF0071u)
#define ZT_ERROR_DEVICE_DISCONNECTED ZT_STATUS_CODE(0xBFFF003Eu)
#define ZT_ERROR_EVENT_NOT_FOUND ZT_STATUS_CODE(0xBFFF0004u)
#define ZT_ERROR_NOT_ACKNOWLEDGED ZT_STATUS_CODE(0xBFFF000Du)
#define ZT_ERROR_PARAMETER1 ZT_STATUS_CODE(0xBFFC0001u)
#define ZT_ERROR_PARAMETER2 ZT_STATUS_CODE(0xBFFC0002u)
#define ZT_ERROR_PARAMETER3 ZT_STATUS_CODE(0xBFFC0003u)
#define ZT_ERROR_PARAMETER4 ZT_STATUS_CODE(0xBFFC0004u)
#define ZT_ERROR_PARAMETER5 ZT_STATUS_CODE(0xBFFC0005u)
#define ZT_ERROR_PARAMETER6 ZT_STATUS_CODE(0xBFFC0006u)
#define ZT_ERROR_PARAMETER7 ZT_STATUS_CODE(0xBFFC0007u)
#define ZT_ERROR_PARAMETER8 ZT_STATUS_CODE(0xBFFC0008u)
#define ZT_WARN_UNKNOWN_STATUS ZT_STATUS_CODE(0x3FFF0085u)
#define ZT_WARN_EVENTS_DISABLED ZT_STATUS_CODE(0x3FFF0003u)
#define ZT_WARN_RAW_READ_PROTOCOL ZT_STATUS_CODE(0x3FFF0035u)
#define ZT_ERROR_INVALID_EXPRESSION ZT_STATUS_CODE(0xBFFF0010u)
#define ZT_ERROR_INDEX_RANGE ZT_STATUS_CODE(0xBFFA0051u)
#define ZT_ERROR_NULL_POINTER ZT_STATUS_CODE(0xBFFA0058u)

/* ---- Session attributes (ZtGetAttribute, ZtSetAttribute) ------------------------------ */
#define ZT_ATTR_USER_DATA 1             /* rw, int32: kept for the caller */
#define ZT_ATTR_RESOURCE_NAME 2         /* ro, text: "USB::0x%X::0x%X::%d" of the session */
#define ZT_ATTR_TIMEOUT 3               /* rw, uint32 ms (default 10000) */
#define ZT_ATTR_VENDOR_ID 4             /* ro, int32 */
#define ZT_ATTR_PRODUCT_ID 5            /* ro, int32 */
#define ZT_ATTR_LIB_REVISION 6          /* ro, text of 19 bytes with its zero */
#define ZT_ATTR_MODEL_NAME 7            /* ro, text of at most 128 bytes, read from the device */
#define ZT_ATTR_WAIT_FOR_COMPLETION 8   /* rw, uint16 (default 1) */
#define ZT_ATTR_COMPLETION_EVENT_ID 9   /* rw, uint16 (default 0x67FF) */
#define ZT_ATTR_BULK_IN_ENDPOINT 10     /* rw, uint16: 0 reads endpoint 0x81, else 0x83 */
#define ZT_ATTR_SNOOZE_TIMER 11         /* ro, int32 ms: the "SnoozeTimer" setting */
#define ZT_ATTR_EVENT_HANDLING 12       /* rw, uint16: 0 switches interrupt polling off */
#define ZT_ATTR_CHECK_ACKNOWLEDGE 13    /* rw, uint16: 1 demands acknowledge value 1 */
#define ZT_ATTR_READ_MODE 14            /* rw, uint16: 1 gathers a reply from several packets */
#define ZT_ATTR_SKIP_COMPLETION_WAIT 101 /* rw, uint16: non-zero skips the completion wait */

/* ---- Resource Managament -------------------------------------------------------------- */

/* Rescans the bus and re-binds every open session to its instrument.
 * Returns ZT_SUCCESS; ZT_ERROR_TIMEOUT when another thread or process kept the bus scan
 * ("TarvekDll") for more than 1000 ms; ZT_ERROR_SYSTEM_ERROR when that wait failed (the list
 * is then unchanged) or found the lock abandoned by a process that ended during its scan (the
 * scan still runs and the list is complete; the next update is normal again). */
ZT_EXPORT ZtStatus ZtUpdateDeviceList(void);

/* Number of listed instrument modules. Cannot fail. */
ZT_EXPORT int ZtGetDeviceCount(void);

/* Writes the four ids of the module at `index` (taken as unsigned) through every pointer
 * that is not null. Returns ZT_SUCCESS, or ZT_ERROR_PARAMETER1 when `index` is not below the
 * device count (nothing written). */
ZT_EXPORT ZtStatus ZtGetDeviceInfo(int32_t index, int32_t* vendorId, int32_t* productId,
                                   int32_t* serialNumber, int32_t* modelSerialNumber);

/* Updates the device list, then finds the instruments whose resource strings (and model
 * names, with a "{model,mode}" filter) match `expr`; null or empty matches all. Writes the
 * find-list handle to `findList`, the count to `retcnt` (each when not null) and the first
 * match to `instrDesc` (256 bytes). Returns ZT_SUCCESS with at least one match,
 * ZT_ERROR_RESOURCE_NOT_FOUND with none (or a null `instrDesc`), ZT_ERROR_INVALID_EXPRESSION
 * for a malformed expression. One find list per process: a new search ends the last. */
ZT_EXPORT ZtStatus ZtFindRsrc(char* expr, int32_t* findList, int32_t* retcnt, char* instrDesc);

/* Writes the next match of the last search to `instrDesc` (256 bytes). Returns ZT_SUCCESS,
 * ZT_ERROR_RESOURCE_NOT_FOUND when none is left (empty text written), or
 * ZT_ERROR_INVALID_OBJECT when `findList` is not the find-list handle. */
ZT_EXPORT ZtStatus ZtFindNext(int32_t findList, char* instrDesc);

/* Opens a session on a listed instrument named by a resource string ("USB::vid::pid::serial",
 * hexadecimal ids, decimal serial) or by a logical name of the machine's store. Writes the new
 * handle to `deviceHandle` on success only. Returns ZT_SUCCESS; ZT_ERROR_PARAMETER2 for a
 * null `deviceHandle`; ZT_ERROR_INVALID_RESOURCE for a null, unparsable or unknown name, or
 * one whose numbers do not fit 32 bits (what follows the serial number is ignored);
 * ZT_ERROR_RESOURCE_NOT_FOUND when no listed instrument matches or it cannot be connected;
 * ZT_ERROR_ALLOCATION when 256 sessions are open. */
ZT_EXPORT ZtStatus ZtOpenDevice(const char* resourceName, int32_t* deviceHandle);

/* Closes a session. Returns ZT_SUCCESS; ZT_ERROR_INVALID_OBJECT for an unknown handle;
 * ZT_ERROR_DEVICE_DISCONNECTED while its instrument is gone (the session stays open). */
ZT_EXPORT ZtStatus ZtCloseDevice(int32_t deviceHandle);

/* ---- Basic GDI Functions ---------------------------------------------------------------
 * Every per-session export checks, in this order: the handle (ZT_ERROR_INVALID_OBJECT,
 * ZT_ERROR_DEVICE_DISCONNECTED), a null buffer with a non-zero size (ZT_ERROR_NULL_POINTER;
 * ZtReadData checks this one first), a negative size (ZT_ERROR_USER_BUFFER), ids and channels
 * that do not fit their 16-bit fields on the wire (register, command and capability ids and
 * bulk classes: ZT_ERROR_PARAMETER2; channels: ZT_ERROR_PARAMETER3; nothing is sent), the
 * instrument's access lock shared by all processes (ZT_ERROR_TIMEOUT after 1000 ms,
 * ZT_ERROR_SYSTEM_ERROR when abandoned or failed), then does its work. A register transaction
 * holds that lock until its completion event has come. */

/* Writes `size` bytes to register (`regId`, `channelId`) and awaits its completion event.
 * Returns ZT_SUCCESS, ZT_WARN_EVENTS_DISABLED, ZT_ERROR_TIMEOUT (no completion within the
 * session time-out), ZT_ERROR_NOT_ACKNOWLEDGED, ZT_ERROR_DEVICE_DISCONNECTED or
 * ZT_ERROR_SYSTEM_ERROR (after retrying for the time-out plus 10 s), or the status of a poll
 * that failed (ZT_WARN_RAW_READ_PROTOCOL). A full event queue does not end the wait: the
 * completion event is kept for this call alone (ZtHandleEvent reports the overflow). A size
 * above 65535 does not fit one request and is refused with ZT_ERROR_USER_BUFFER. */
ZT_EXPORT ZtStatus ZtSetRegister(int32_t deviceHandle, int32_t regId, int32_t channelId,
                                 const void* value, int32_t size);

/* Reads at most `size` bytes of a register into `value`. Returns the byte count, or an error
 * as ZtSetRegister (a failed transfer: ZT_ERROR_DEVICE_DISCONNECTED or ZT_ERROR_SYSTEM_ERROR,
 * without retry). */
ZT_EXPORT ZtStatus ZtGetRegister(int32_t deviceHandle, int32_t regId, int32_t channelId,
                                 void* value, int32_t size);

/* A register write without data. Results as ZtSetRegister. */
ZT_EXPORT ZtStatus ZtSendCommand(int32_t deviceHandle, int32_t commandId);

/* Reads the 16-bit status word (register 0x0200). Returns 0..65535 or an error. */
ZT_EXPORT ZtStatus ZtGetStatus(int32_t deviceHandle);

/* Reads at most `size` bytes of capability `capsId`: a register transaction like
 * ZtGetRegister, which waits for the access lock and its own completion event. Returns the
 * byte count or an error as ZtGetRegister. */
ZT_EXPORT ZtStatus ZtGetDeviceCaps(int32_t deviceHandle, int32_t capsId, int32_t channelId,
                                   void* value, int32_t size);

/* Receives one reply of class `classId` (0xFFFF: the next transfer whole, header included)
 * from bulk endpoint 0x81 (0x83 when ZT_ATTR_BULK_IN_ENDPOINT is set). Returns the byte count
 * stored; ZT_ERROR_TIMEOUT; ZT_ERROR_RAW_READ_PROTOCOL when the reply is shorter than it
 * declares; ZT_ERROR_USER_BUFFER when it is longer than `size` (the first `size` bytes are
 * stored, the rest of that reply is dropped, and the next reply stays for the next read);
 * ZT_ERROR_SYSTEM_ERROR for a device without the endpoint. While it waits, other callers of
 * the instrument are let through between slices of its wait and after each reply of another
 * class it meets; the read ends at its own time-out however many such replies come.
 * A reply holds at most 65535 bytes: a buffer of that size takes any reply. */
ZT_EXPORT ZtStatus ZtReadData(int32_t deviceHandle, int32_t classId, void* buffer, int32_t size);

/* Sends `size` bytes with class `classId` to bulk endpoint 0x02, holding the access lock for
 * the transfer (a waiting read lets it through). Returns ZT_SUCCESS,
 * ZT_ERROR_NO_BULK_ENDPOINT, ZT_ERROR_TIMEOUT, ZT_ERROR_DEVICE_DISCONNECTED or
 * ZT_ERROR_SYSTEM_ERROR; ZT_ERROR_USER_BUFFER for a negative size or one above 65531. */
ZT_EXPORT ZtStatus ZtWriteData(int32_t deviceHandle, int32_t classId, const void* buffer,
                               int32_t size);

/* ---- Attribute Handling ---------------------------------------------------------------- */

/* Writes attribute `attribute` of the session to `attrState`: 4 bytes for a 32-bit one, 2 for
 * a 16-bit one, the text with its zero for a text (provide 256 bytes); nothing else.
 * Returns ZT_SUCCESS; ZT_ERROR_NULL_POINTER; ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED for an undefined
 * id; for ZT_ATTR_MODEL_NAME also ZT_ERROR_DEVICE_DISCONNECTED or ZT_ERROR_SYSTEM_ERROR. */
ZT_EXPORT ZtStatus ZtGetAttribute(int32_t deviceHandle, int32_t attribute, void* attrState);

/* Sets a writable attribute (16-bit ones keep the low 16 bits). Returns ZT_SUCCESS,
 * ZT_ERROR_ATTRIBUTE_READ_ONLY or ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED. */
ZT_EXPORT ZtStatus ZtSetAttribute(int32_t deviceHandle, int32_t attribute, int32_t attrState);

/* ---- Error Handling -------------------------------------------------------------------- */

/* Copies the text of `errorCode` into `errorString`: at most `bufferSize` characters, padded
 * with zeros; a text of `bufferSize` characters or more is cut and left unterminated.
 * Returns ZT_SUCCESS for a known code, ZT_WARN_UNKNOWN_STATUS ("Unknown Error 0x%X") for
 * another; ZT_ERROR_NULL_POINTER (nothing written) for a null `errorString` with a positive
 * size or a negative size. Needs no session. */
ZT_EXPORT ZtStatus ZtGetErrorString(int32_t errorCode, char* errorString, int32_t bufferSize);

/* ---- Event Handling -------------------------------------------------------------------- */

/* Polls the interrupt pipe once, then hands out and removes the oldest queued event.
 * `eventId` is required; `lParam` and `wParam` may be null. Returns the poll's status
 * (ZT_SUCCESS, ZT_ERROR_TIMEOUT, ...) with an event (ZT_ERROR_QUEUE_OVERFLOW when events were
 * dropped for want of room since the last hand-out), ZT_ERROR_QUEUE_EMPTY without one,
 * ZT_WARN_EVENTS_DISABLED when polling is off, ZT_ERROR_PARAMETER2 for a null `eventId`. */
ZT_EXPORT ZtStatus ZtHandleEvent(int32_t deviceHandle, int32_t* eventId, int32_t* lParam,
                                 int32_t* wParam);

/* Reads and discards every pending event and empties the queue. Returns ZT_SUCCESS once the
 * instrument reports nothing more, ZT_WARN_EVENTS_DISABLED, a session error, or the status
 * of the poll that ended it otherwise: ZT_ERROR_TIMEOUT for a pipe that stays silent or that
 * keeps sending for longer than the session time-out, ZT_ERROR_SYSTEM_ERROR for one that
 * fails. Afterwards the queue is empty, unless a session error or ZT_WARN_EVENTS_DISABLED
 * was returned. */
ZT_EXPORT ZtStatus ZtFlushEventQueue(int32_t deviceHandle);

/* ---- Library Initialization Functions (Obsolete) --------------------------------------- */

/* Do nothing and return ZT_SUCCESS: the library sets itself up when it is loaded. */
ZT_EXPORT ZtStatus ZtLibInit(void);
ZT_EXPORT ZtStatus ZtLibExit(void);

#ifdef __cplusplus
}
#endif

#endif /* TARVEK_TARVEK_H */
