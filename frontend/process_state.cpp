// Process-wide state of a run and its early set-up.
#include "applets.h"
#include "banner.h"

#include <errno.h>

const char sv_banner[] = STROVEK_BANNER;
const char sv_version[] = STROVEK_VERSION_TEXT;
const char *applet_name = "strovek";
uid_t real_uid;
int *sv_errno = &errno;

void lsv_prepare(const char *name)
{
    sv_errno = &errno;
    applet_name = name;
}
