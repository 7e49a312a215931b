// Program entry: allocator tuning, applet name from argv[0], dispatch.
#include "applets.h"
#include "messages.h"
#include "strutil.h"
#include "xfuncs.h"

#include <malloc.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    (void)argc;
    // Give freed memory back early and map only large blocks: every applet is
    // one short process on a small board. Not every C library has mallopt.
#if defined(M_TRIM_THRESHOLD) && defined(M_MMAP_THRESHOLD)
    mallopt(M_TRIM_THRESHOLD, 8192);
    mallopt(M_MMAP_THRESHOLD, 32512);
#endif
    lsv_prepare("strovek");

    const char *name = argv[0] ? argv[0] : "";
    if (name[0] == '-') // login-style name such as "-tar"
        name++;
    applet_name = sv_basename(name);
    real_uid = getuid();

    run_applet_named(applet_name, argv);

    full_write2_str(applet_name);
    full_write2_str(": applet not found\n");
    xfunc_die();
}
