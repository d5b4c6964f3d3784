/* The C side of the Python benchmark: the same calls as bench_python.py, through the public
 * header, timed in thread CPU time. Prints one line "name nanoseconds-per-call" per figure.
 * Usage: c_reference ROUNDS CALLS (the bus and stores come from the environment). */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tarvek/Tarvek.h"

#define GENERATOR "USB::0x5C1B::0x31::4712"
#define SCOPE "USB::0x5C1B::0x21::4711"
#define BLOCK_SIZE 65408 /* 16 packets of 4088 data bytes: the most one gathered reply holds */
#define BLOCK_CLASS 6

static double threadNanoseconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec * 1e9 + (double)now.tv_nsec;
}

static int compareDoubles(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, compareDoubles);
    return values[count / 2];
}

static int32_t openOrDie(const char* resource) {
    int32_t handle = 0;
    if (ZtOpenDevice(resource, &handle) != ZT_SUCCESS) {
        fprintf(stderr, "cannot open %s\n", resource);
        exit(1);
    }
    return handle;
}

static void reportAttribute(int32_t handle, int rounds, int calls) {
    double perRound[64];
    uint32_t value = 0;
    for (int r = 0; r < rounds; ++r) {
        double start = threadNanoseconds();
        for (int i = 0; i < calls; ++i) {
            ZtGetAttribute(handle, ZT_ATTR_TIMEOUT, &value);
        }
        perRound[r] = (threadNanoseconds() - start) / calls;
    }
    printf("ZtGetAttribute %.1f\n", median(perRound, rounds));
}

static void reportRegister(int32_t handle, int rounds, int calls) {
    double perRound[64];
    unsigned char value[2];
    for (int r = 0; r < rounds; ++r) {
        double start = threadNanoseconds();
        for (int i = 0; i < calls; ++i) {
            if (ZtGetRegister(handle, 0x10, 0, value, (int32_t)sizeof value) != 2) {
                fprintf(stderr, "ZtGetRegister failed\n");
                exit(1);
            }
        }
        perRound[r] = (threadNanoseconds() - start) / calls;
    }
    printf("ZtGetRegister %.1f\n", median(perRound, rounds));
}

/* Only the reads are timed, each on its own (the write that makes each reply is not); the
 * figure is the median of all reads, which leaves out reads that other processes disturbed. */
static void reportBulkRead(int32_t handle, int reads) {
    static unsigned char block[BLOCK_SIZE], reply[65535];
    double* perRead = malloc((size_t)reads * sizeof *perRead);
    memset(block, 0x5A, sizeof block);
    ZtSetAttribute(handle, ZT_ATTR_READ_MODE, 1);
    for (int i = 0; i < reads; ++i) {
        ZtWriteData(handle, BLOCK_CLASS, block, BLOCK_SIZE);
        double start = threadNanoseconds();
        ZtStatus count = ZtReadData(handle, BLOCK_CLASS, reply, (int32_t)sizeof reply);
        perRead[i] = threadNanoseconds() - start;
        if (count != BLOCK_SIZE) {
            fprintf(stderr, "ZtReadData returned %d\n", (int)count);
            exit(1);
        }
    }
    printf("ZtReadData64KiB %.1f\n", median(perRead, reads));
    printf("ZtReadData64KiB.p10 %.1f\n", perRead[reads / 10]); /* sorted by median() */
    free(perRead);
}

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    int calls = argc > 2 ? atoi(argv[2]) : 20000;
    if (rounds < 1 || rounds > 64 || calls < 1) {
        fprintf(stderr, "usage: c_reference ROUNDS(1..64) CALLS\n");
        return 2;
    }
    int32_t generator = openOrDie(GENERATOR);
    int32_t scope = openOrDie(SCOPE);
    reportAttribute(generator, rounds, calls);
    reportRegister(generator, rounds, calls);
    reportBulkRead(scope, rounds * (calls / 20 > 0 ? calls / 20 : 1));
    ZtCloseDevice(generator);
    ZtCloseDevice(scope);
    return 0;
}
