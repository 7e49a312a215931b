// Device numbers in the GNU C library's 64-bit encoding.
#include "strutil.h"

uint64_t sv_makedev(uint32_t major, uint32_t minor)
{
    // bits 0-7 minor 0-7, 8-19 major 0-11, 20-43 minor 8-31, 44-63 major 12-31
    return (minor & 0xffull) | ((major & 0xfffull) << 8) | (static_cast<uint64_t>(minor & ~0xffu) << 12) |
           (static_cast<uint64_t>(major & ~0xfffu) << 32);
}
