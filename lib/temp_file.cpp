// mkstemp: a new file under a name not in use.
#include "plain_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

namespace {

// A different value each call: the process id, a count and, where the
// system places the stack at random, its address. O_EXCL makes the result
// safe however guessable the name; the mixing only makes clashes rare.
uint32_t next_name_bits()
{
    static uint32_t count;
    int here;
    uint32_t x = static_cast<uint32_t>(getpid()) ^ (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&here)) >> 4);
    x += ++count * 0x9e3779b9u;
    // An integer hash, so that near inputs give unrelated names.
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

} // namespace

int sv_mkstemp(char *name)
{
    size_t length = strlen(name);
    if (length < 6 || memcmp(name + length - 6, "XXXXXX", 6) != 0) {
        errno = EINVAL;
        return -1;
    }
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    char *x = name + length - 6;
    for (int attempt = 0; attempt < 100; attempt++) {
        uint32_t bits = next_name_bits();
        for (int i = 0; i < 6; i++) {
            x[i] = letters[bits % 62];
            bits /= 62;
        }
        int fd = open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    memcpy(x, "XXXXXX", 6);
    return -1;
}
