// The usage exit: the running applet's help text, unpacked from the packed
// texts of all applets, on standard error; and the version line.
#include "usage.h"

#include "applets.h"
#include "bunzip.h"
#include "format.h"
#include "messages.h"
#include "packed_help.h"
#include "xfuncs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
// A help text that begins with this byte marks an applet without help.
constexpr char NO_HELP_MARK = '\b';
} // namespace

void write_usage_text(const char *text)
{
    full_write2_str(sv_banner);
    full_write2_str(" multi-call binary.\n");
    if (text[0] == NO_HELP_MARK) {
        full_write2_str("\nNo help available.\n\n");
        return;
    }
    full_write2_str("\nUsage: ");
    full_write2_str(applet_name);
    full_write2_str(" ");
    full_write2_str(text);
    full_write2_str("\n\n");
}

void show_usage_and_die()
{
    // The stored stream is part of the executable and known to be valid, so
    // the decoder's results are not examined; the zeroed buffer keeps every
    // text inside it all the same.
    char *texts = nullptr;
    bunzip_state *state;
    if (start_bunzip(&state, -1, packed_help, PACKED_HELP_LENGTH) == 0) {
        texts = static_cast<char *>(malloc_or_warn(HELP_BUFFER_SIZE));
        if (texts) {
            memset(texts, 0, HELP_BUFFER_SIZE);
            read_bunzip(state, texts, HELP_BUFFER_SIZE);
            texts[HELP_BUFFER_SIZE - 1] = '\0';
        }
    }
    dealloc_bunzip(state);

    int index = lookup_applet(applet_name);
    if (index < 0 || !texts)
        xfunc_die();
    const char *text = texts;
    const char *last = texts + HELP_BUFFER_SIZE - 1;
    for (; index > 0 && text < last; index--)
        text += strlen(text) + 1;
    write_usage_text(text);
    free(texts);
    xfunc_die();
}

void show_version_and_exit(const char *name)
{
    sv_fprintf(stdout, "%s (strovek) %s\n", name, sv_version);
    exit(sv_finish_stdout(0));
}
