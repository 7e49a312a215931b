// setuid and setgid by the system call: the process has no other threads
// whose credentials would have to follow.
#include "plain_calls.h"

#include <sys/syscall.h>
#include <unistd.h>

// Where the plain calls take 16-bit ids, the 32-bit ones have their own numbers.
#ifdef SYS_setuid32
#define SETUID_CALL SYS_setuid32
#define SETGID_CALL SYS_setgid32
#else
#define SETUID_CALL SYS_setuid
#define SETGID_CALL SYS_setgid
#endif

int sv_setuid(uid_t uid)
{
    return static_cast<int>(syscall(SETUID_CALL, uid));
}

int sv_setgid(gid_t gid)
{
    return static_cast<int>(syscall(SETGID_CALL, gid));
}
