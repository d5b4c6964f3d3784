/* The public header compiles as C99 and declares every export with the types host programs
 * rely on: assigning each export to a pointer of the documented type fails to compile on any
 * mismatch. */
#include <string.h>

#include "tarvek/Tarvek.h"

/* Returns the number of failed runtime checks, so an exit status of 0 means all of them passed;
   the assignments below check every export's type at compile time, before anything runs. */
int main(void) {
    ZtStatus (*updateDeviceList)(void) = ZtUpdateDeviceList;
    int (*getDeviceCount)(void) = ZtGetDeviceCount;
    ZtStatus (*getDeviceInfo)(int32_t, int32_t*, int32_t*, int32_t*, int32_t*) = ZtGetDeviceInfo;
    ZtStatus (*findRsrc)(char*, int32_t*, int32_t*, char*) = ZtFindRsrc;
    ZtStatus (*findNext)(int32_t, char*) = ZtFindNext;
    ZtStatus (*openDevice)(const char*, int32_t*) = ZtOpenDevice;
    ZtStatus (*closeDevice)(int32_t) = ZtCloseDevice;
    ZtStatus (*setRegister)(int32_t, int32_t, int32_t, const void*, int32_t) = ZtSetRegister;
    ZtStatus (*getRegister)(int32_t, int32_t, int32_t, void*, int32_t) = ZtGetRegister;
    ZtStatus (*sendCommand)(int32_t, int32_t) = ZtSendCommand;
    ZtStatus (*getStatus)(int32_t) = ZtGetStatus;
    ZtStatus (*getDeviceCaps)(int32_t, int32_t, int32_t, void*, int32_t) = ZtGetDeviceCaps;
    ZtStatus (*readData)(int32_t, int32_t, void*, int32_t) = ZtReadData;
    ZtStatus (*writeData)(int32_t, int32_t, const void*, int32_t) = ZtWriteData;
    ZtStatus (*getAttribute)(int32_t, int32_t, void*) = ZtGetAttribute;
    ZtStatus (*setAttribute)(int32_t, int32_t, int32_t) = ZtSetAttribute;
    ZtStatus (*getErrorString)(int32_t, char*, int32_t) = ZtGetErrorString;
    ZtStatus (*handleEvent)(int32_t, int32_t*, int32_t*, int32_t*) = ZtHandleEvent;
    ZtStatus (*flushEventQueue)(int32_t) = ZtFlushEventQueue;
    ZtStatus (*libInit)(void) = ZtLibInit;
    ZtStatus (*libExit)(void) = ZtLibExit;
    /* Receives the error text; its size of 64 bytes is passed along with it. */
    char text[64];
    int failures = 0;

    (void)updateDeviceList, (void)getDeviceCount, (void)getDeviceInfo, (void)findRsrc;
    (void)findNext, (void)openDevice, (void)closeDevice, (void)setRegister, (void)getRegister;
    (void)sendCommand, (void)getStatus, (void)getDeviceCaps, (void)readData, (void)writeData;
    (void)getAttribute, (void)setAttribute, (void)handleEvent, (void)flushEventQueue;

    /* In C each comparison yields 0 or 1, so each failed check adds exactly one to failures; the
       library is initialized before any other export is called. */
    failures += libInit() != ZT_SUCCESS;
    failures += getErrorString(ZT_ERROR_TIMEOUT, text, (int32_t)sizeof text) != ZT_SUCCESS;
    /* The timeout code must map to this exact sentence; any other text counts as one failure. */
    failures += strcmp(text, "Timeout expired before operation completed.") != 0;
    /* Checks the sign rule of the status codes: this error must be negative and this warning
       positive. */
    failures += ZT_ERROR_SYSTEM_ERROR >= 0 || ZT_WARN_EVENTS_DISABLED <= 0;
    /* Closes the library opened by libInit, after the calls that use it. */
    failures += libExit() != ZT_SUCCESS;
    return failures;
}
