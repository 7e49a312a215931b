/* The applet table, dispatch by name and the process-wide state of a run. */
#pragma once

#include <stdint.h>
#include <string_view>
#include <sys/types.h>

using applet_main_fn = int (*)(int argc, char **argv);

/* Entry functions of all applets (one applet's code may call another's, as
 * gzip -d does gunzip's); the table has those of the build. */
#define APPLET(name, entry, priv_class) int entry(int argc, char **argv);
#include "../frontend/applets.def"
#undef APPLET

inline constexpr int NUM_APPLETS = 0
#define APPLET(name, entry, priv_class) +1
#include "applets_built.def"
#undef APPLET
    ;

/* Whether the build has the applet (STROVEK_APPLETS), at compile time: code
 * that serves only that applet goes when the applet does. */
constexpr bool applet_in_build(std::string_view name)
{
#define APPLET(applet, entry, priv_class) \
    if (name == #applet)                  \
        return true;
#include "applets_built.def"
#undef APPLET
    return false;
}

/* The names, each NUL-terminated, followed by an empty name. */
extern const char *const applet_name_list;
/* One entry function and one info word per applet index (plus a spare zero
 * entry, so that the tables exist while the table is empty). */
extern const applet_main_fn applet_entry_table[NUM_APPLETS + 1];
extern const uint16_t *const applet_info_table;

/* Info word: bits 0-11 the name's offset in applet_name_list, bits 14-15 the
 * privilege class. */
inline constexpr uint16_t APPLET_NAME_OFFSET_MASK = 0x0fff;
inline constexpr unsigned APPLET_PRIV_SHIFT = 14;
enum class applet_priv : unsigned { drop = 0, keep = 1, need_root = 2, keep_too = 3 };

extern const char sv_banner[];
/* The multi-call form's help, written after the banner and before the list of
 * applets. */
inline constexpr char multicall_help_text[] = " multi-call binary.\n"
                                              "Usage: strovek [function] [arguments]...\n"
                                              "   or: strovek --list[-full]\n"
                                              "   or: function [arguments]...\n"
                                              "\n"
                                              "\tStrovek is a multi-call binary that combines many common Unix\n"
                                              "\tutilities into a single executable.  Most people will create a\n"
                                              "\tlink to strovek for each function they wish to use and Strovek\n"
                                              "\twill act like whatever it was invoked as.\n"
                                              "\n"
                                              "Currently defined functions:\n";
/* The version of the build: the project's, or the checkout's description. */
extern const char sv_version[];
extern const char *applet_name;
extern uid_t real_uid;
extern int *sv_errno;

void lsv_prepare(const char *name);
int lookup_applet(const char *name);
[[noreturn]] void run_applet_at(int index, char **argv);
void run_applet_named(const char *name, char **argv);
