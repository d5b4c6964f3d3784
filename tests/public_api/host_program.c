/* A second host program for the tests: opens an instrument and holds it with a bulk read on a
 * silent pipe. Written in C99 against the public header, as host programs are. */
#include <stdio.h>
#include <stdlib.h>

#include "tarvek/Tarvek.h"

int main(int argc, char** argv) {
    int32_t handle = 0;
    char buffer[16];
    if (argc != 3 || ZtOpenDevice(argv[1], &handle) != ZT_SUCCESS) {
        return 2;
    }
    if (ZtSetAttribute(handle, ZT_ATTR_TIMEOUT, atoi(argv[2])) != ZT_SUCCESS) {
        return 3;
    }
    printf("reading\n");
    fflush(stdout);
    return ZtReadData(handle, 1, buffer, (int32_t)sizeof buffer) == ZT_ERROR_TIMEOUT ? 0 : 4;
}
