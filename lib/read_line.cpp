// Reading one line of a stream into new memory.
#include "messages.h"
#include "xfuncs.h"

#include <stdint.h>
#include <stdio.h>

// Collects bytes up to and including a newline or NUL, or to the end of input, in memory the
// caller frees; null means that no byte was read. xmalloc_fgetline then cuts the newline off.
char *read_line_alloc(FILE *stream, size_t *length)
{
    char *line = nullptr;
    size_t stored = 0;
    int c;
    while ((c = getc_unlocked(stream)) != EOF) {
        if ((stored & 0xff) == 0)
            line = static_cast<char *>(xrealloc(line, stored + 256));
        line[stored++] = static_cast<char>(c);
        if (c == '\0' || c == '\n')
            break;
    }
    if (length)
        *length = stored;
    if (!line)
        return nullptr;
    // After exactly 256 bytes the block is full, so the terminator needs this resize.
    line = static_cast<char *>(xrealloc(line, stored + 1));
    line[stored] = '\0';
    return line;
}

char *xmalloc_fgetline(FILE *stream)
{
    size_t length;
    char *line = read_line_alloc(stream, &length);
    if (line && length && line[length - 1] == '\n')
        line[length - 1] = '\0';
    return line;
}

char *read_until_alloc(FILE *stream, int terminator)
{
    char *text = nullptr;
    size_t stored = 0;
    size_t room = 0;
    int c;
    while ((c = getc_unlocked(stream)) != EOF && c != terminator) {
        if (stored + 1 >= room) {
            // Doubling must not wrap a 32-bit size.
            if (room > SIZE_MAX / 2)
                sv_error_msg_and_die("out of memory");
            room = room ? room * 2 : 256;
            text = static_cast<char *>(xrealloc(text, room));
        }
        text[stored++] = static_cast<char>(c);
    }
    if (!text) {
        if (c == EOF)
            return nullptr;
        text = static_cast<char *>(xmalloc(1));
    }
    text[stored] = '\0';
    return text;
}
