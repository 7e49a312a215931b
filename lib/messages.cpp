// The message core: one diagnostic line per call, and the fatal exit.
#include "messages.h"

#include "applets.h"
#include "format.h"
#include "xfuncs.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

uint8_t xfunc_error_retval = 1;
jmp_buf *sv_die_jump;

void sv_verror_msg(const char *format, va_list args, const char *error_text)
{
    if (!format)
        format = "";
    size_t name_length = strlen(applet_name);
    size_t error_length = error_text ? strlen(error_text) : 0;
    size_t message_length = sv_vformat(nullptr, 0, format, args);
    // Room for "name: ", ": ", the newline and the terminator.
    size_t fixed_length = name_length + error_length + 6;
    if (message_length > SIZE_MAX - fixed_length)
        return;
    // A short line is made on the stack, so "out of memory" itself goes out.
    char short_line[256];
    char *line = short_line;
    if (fixed_length + message_length > sizeof short_line)
        line = static_cast<char *>(malloc(fixed_length + message_length));
    if (!line)
        return;
    memcpy(line, applet_name, name_length);
    memcpy(line + name_length, ": ", 2);
    char *at = line + name_length + 2;
    sv_vformat(at, message_length + 1, format, args);
    at += message_length;
    if (error_text) {
        if (format[0]) {
            memcpy(at, ": ", 2);
            at += 2;
        }
        memcpy(at, error_text, error_length);
        at += error_length;
    }
    *at++ = '\n';
    // Buffered standard output goes first, so both keep their order.
    fflush_all();
    full_write(2, line, at - line);
    if (line != short_line)
        free(line);
}

void sv_error_msg(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    sv_verror_msg(format, args, nullptr);
    va_end(args);
}

void sv_error_msg_and_die(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    sv_verror_msg(format, args, nullptr);
    va_end(args);
    xfunc_die();
}

namespace {
const char *current_error_text(int saved_errno)
{
    return saved_errno ? strerror(saved_errno) : nullptr;
}
} // namespace

void sv_perror_msg(const char *format, ...)
{
    int saved_errno = errno;
    va_list args;
    va_start(args, format);
    sv_verror_msg(format, args, current_error_text(saved_errno));
    va_end(args);
}

void sv_perror_msg_and_die(const char *format, ...)
{
    int saved_errno = errno;
    va_list args;
    va_start(args, format);
    sv_verror_msg(format, args, current_error_text(saved_errno));
    va_end(args);
    xfunc_die();
}

void sv_simple_perror_msg(const char *s)
{
    sv_perror_msg("%s", s);
}

void sv_simple_perror_msg_and_die(const char *s)
{
    sv_perror_msg_and_die("%s", s);
}

namespace {
// Deep enough for every user that can be active at once (an extraction's
// deferred links, a codec's partial output), with room to spare.
constexpr int DIE_CLEANUP_ROOM = 4;
void (*die_cleanups[DIE_CLEANUP_ROOM])();
int die_cleanup_count;
} // namespace

void sv_push_die_cleanup(void (*cleanup)())
{
    if (die_cleanup_count == DIE_CLEANUP_ROOM)
        abort(); // a push without its pop
    die_cleanups[die_cleanup_count++] = cleanup;
}

void sv_pop_die_cleanup(void (*cleanup)())
{
    if (die_cleanup_count == 0 || die_cleanups[die_cleanup_count - 1] != cleanup)
        abort(); // pops out of order would run the wrong cleanup at a fatal end
    die_cleanup_count--;
}

void sv_drop_die_cleanups()
{
    die_cleanup_count = 0;
}

int sv_die_cleanups_pending()
{
    return die_cleanup_count;
}

void xfunc_die()
{
    while (die_cleanup_count > 0)
        die_cleanups[--die_cleanup_count]();
    if (sv_die_jump)
        longjmp(*sv_die_jump, 1);
    exit(xfunc_error_retval);
}

int fflush_all()
{
    return fflush(nullptr);
}

int sv_finish_stdout(int status)
{
    if (fflush(stdout) != 0) {
        sv_simple_perror_msg("write error");
        return 1;
    }
    if (ferror(stdout)) {
        // The failed write was earlier; its error number is gone.
        sv_error_msg("write error");
        return 1;
    }
    return status;
}
