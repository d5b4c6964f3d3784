/* A first host program: lists the instruments, opens the first one, reads its status word and
 * one register, and prints the status texts. Build: cc list_instruments.c $(pkg-config --cflags
 * --libs tarvek64) */
#include <stdio.h>

#include "tarvek/Tarvek.h"

/* Prints the label and the library's text for any status, negative or not, passing the buffer's
   size so the text is bounded by its 256 bytes. */
static void printStatus(const char* what, ZtStatus status) {
    char text[256];
    ZtGetErrorString(status, text, (int32_t)sizeof text);
    printf("%s: %s\n", what, text);
}

int main(void) {
    int count = ZtGetDeviceCount();
    int32_t vendorId, productId, serialNumber, modelSerialNumber, handle;
    char resource[64], model[256];
    unsigned char value[16];
    ZtStatus status;
    int i;

    printf("%d instrument(s)\n", count);
    for (i = 0; i < count; ++i) {
        ZtGetDeviceInfo(i, &vendorId, &productId, &serialNumber, &modelSerialNumber);
        printf("  USB::0x%X::0x%X::%d  (carrier %d)\n", (unsigned)vendorId, (unsigned)productId,
               serialNumber, modelSerialNumber);
    }
    if (count == 0) {
        return 0;
    }
    /* The loop's variables now hold the last instrument's identity, so the first one's is read
       again before its resource name is built. */
    ZtGetDeviceInfo(0, &vendorId, &productId, &serialNumber, &modelSerialNumber);
    /* Same form as the listing: vendor 0x1234, product 0x2 and serial 7 give
       "USB::0x1234::0x2::7". */
    snprintf(resource, sizeof resource, "USB::0x%X::0x%X::%d", (unsigned)vendorId,
             (unsigned)productId, serialNumber);
    status = ZtOpenDevice(resource, &handle);
    printStatus(resource, status);
    /* Only a negative status ends the program; a non-negative one has already been printed, and
       the handle is used. */
    if (status < 0) {
        return 1;
    }
    if (ZtGetAttribute(handle, ZT_ATTR_MODEL_NAME, model) == ZT_SUCCESS) {
        printf("model: %s\n", model);
    }
    /* A non-negative result is the status word itself; a negative one is an error to print. */
    status = ZtGetStatus(handle);
    if (status >= 0) {
        printf("status word: 0x%04X\n", (unsigned)status);
    } else {
        printStatus("status word", status);
    }
    /* A non-negative result is the count of bytes read into the 16-byte buffer. */
    status = ZtGetRegister(handle, 0x10, 0, value, (int32_t)sizeof value);
    if (status >= 0) {
        printf("register 0x10: %d byte(s)\n", (int)status);
    } else {
        printStatus("register 0x10", status);
    }
    ZtCloseDevice(handle);
    return 0;
}
