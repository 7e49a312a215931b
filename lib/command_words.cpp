// A program given as words on one line ("zstd -19 -T0"), run by its first
// word with the rest as its arguments.
#include "command_words.h"

#include "xfuncs.h"

#include <string.h>
#include <unistd.h>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

void exec_command_words(const char *command, const char *extra)
{
    size_t length = strlen(command);
    // At most one word per two characters, the extra one and the null.
    char **words = static_cast<char **>(xmalloc((length / 2 + 3) * sizeof *words));
    char *copy = xstrdup(command);
    size_t count = 0;
    for (char *at = copy; *at;) {
        while (is_blank(*at))
            *at++ = '\0';
        if (!*at)
            break;
        words[count++] = at;
        while (*at && !is_blank(*at))
            at++;
    }
    if (count == 0)
        words[count++] = copy; // an empty name, which exec refuses
    if (extra)
        words[count++] = const_cast<char *>(extra);
    words[count] = nullptr;
    execvp(words[0], words);
}
