// The tar header checksum: a source of its own, compiled for speed, so that
// the reader and the header writer around it can be compiled for size.
#include "tar_format.h"

unsigned tar::header_checksum(const char *block)
{
    // The whole block first, in one loop without a branch the compiler can
    // widen, then the chksum bytes exchanged for the spaces.
    unsigned sum = 0;
    for (size_t i = 0; i < BLOCK_SIZE; i++)
        sum += static_cast<unsigned char>(block[i]);
    for (size_t i = CHKSUM.offset; i < CHKSUM.offset + CHKSUM.width; i++)
        sum -= static_cast<unsigned char>(block[i]);
    return sum + ' ' * CHKSUM.width;
}
