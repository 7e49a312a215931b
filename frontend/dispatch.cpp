// Applet lookup, start of one applet with its privilege handling, and the
// multi-call mode of the executable itself.
#include "applets.h"
#include "messages.h"
#include "strutil.h"
#include "usage.h"
#include "xfuncs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int lookup_applet(const char *name)
{
    const char *candidate = applet_name_list;
    for (int i = 0; i < NUM_APPLETS; i++) {
        if (strcmp(name, candidate) == 0)
            return i;
        candidate += strlen(candidate) + 1;
    }
    return -1;
}

void run_applet_at(int index, char **argv)
{
    int argc = 0;
    while (argv[argc])
        argc++;

    uint16_t info = applet_info_table[index];
    xfunc_error_retval = 1;
    applet_name = applet_name_list + (info & APPLET_NAME_OFFSET_MASK);
    // "APPLET --help" shows the usage, for root too, before any privilege change.
    if (argc == 2 && strcmp(argv[1], "--help") == 0)
        show_usage_and_die();

    if (real_uid != 0) {
        gid_t real_gid = getgid();
        switch (static_cast<applet_priv>(info >> APPLET_PRIV_SHIFT)) {
        case applet_priv::need_root:
            if (geteuid() != 0)
                sv_error_msg_and_die("must be suid to work properly");
            break;
        case applet_priv::drop:
            // A set-ID installation gives the applet no extra rights.
            xsetgid(real_gid);
            xsetuid(real_uid);
            break;
        case applet_priv::keep:
        case applet_priv::keep_too:
            break;
        }
    }
    exit(sv_finish_stdout(applet_entry_table[index](argc, argv)));
}

namespace {

// The help and the list go to standard output, through descriptor 2 made a
// copy of it; the standard error the process started with is kept for the
// report of a failed write, and the error number of the first failure.
int saved_stderr = -1;
int write_error;

void begin_output()
{
    saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    dup2(1, 2);
}

void put(const char *text)
{
    if (full_write2_str(text) != static_cast<ssize_t>(strlen(text)) && !write_error)
        write_error = errno ? errno : EIO;
}

[[noreturn]] void end_output()
{
    if (!write_error)
        exit(0);
    dup2(saved_stderr, 2);
    errno = write_error;
    sv_simple_perror_msg_and_die("write error");
}

// Names in table order, broken before a name that with its ", " would reach
// column 79; a tab counts as six columns.
void write_applet_list()
{
    unsigned column = 0;
    for (const char *name = applet_name_list; *name; name += strlen(name) + 1) {
        unsigned length = strlen(name);
        if (column + length >= 77) {
            put(",\n\t");
            column = 6;
        } else if (column == 0) {
            put("\t");
            column = 6;
        } else {
            put(", ");
        }
        put(name);
        column += length + 2;
    }
}

[[noreturn]] void show_multicall_help()
{
    begin_output();
    put(sv_banner);
    put(multicall_help_text);
    write_applet_list();
    put("\n\n");
    end_output();
}

[[noreturn]] void list_applets()
{
    begin_output();
    for (const char *name = applet_name_list; *name; name += strlen(name) + 1) {
        put(name);
        put("\n");
    }
    end_output();
}

} // namespace

void run_applet_named(const char *name, char **argv)
{
    int index = lookup_applet(name);
    if (index >= 0)
        run_applet_at(index, argv);
    if (strncmp(name, "strovek", 7) != 0)
        return;

    if (!argv[1])
        show_multicall_help();
    if (strncmp(argv[1], "--list", 6) == 0)
        list_applets();
    if (strcmp(argv[1], "--version") == 0)
        show_version_and_exit("strovek");

    char **vector = argv + 1;
    if (strcmp(argv[1], "--help") == 0) {
        if (!argv[2])
            show_multicall_help();
        // (applet, "--help"): the applet shows its usage.
        argv[0] = argv[2];
        argv[2] = nullptr;
        vector = argv;
    }
    applet_name = sv_get_last_path_component_nostrip(vector[0]);
    run_applet_named(applet_name, vector);
    full_write2_str(applet_name);
    full_write2_str(": applet not found\n");
    xfunc_die();
}
