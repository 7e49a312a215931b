// The ten-character mode string of a verbose listing ("drwxr-xr-x").
#include "strutil.h"

char *sv_mode_string(mode_t mode)
{
    // Type characters for the 16 values of the file-type field, then the
    // permission letters, then the letters of the special bits.
    static constexpr char letters[] = "?pc?d?b?-?l?s???rwxSTst";
    static_assert(sizeof letters == 24);
    static char text[11];

    text[0] = letters[(mode >> 12) & 15];
    for (int who = 0; who < 3; who++) {
        unsigned bits = mode >> (6 - 3 * who);
        text[1 + 3 * who] = (bits & 4) ? 'r' : '-';
        text[2 + 3 * who] = (bits & 2) ? 'w' : '-';
        text[3 + 3 * who] = (bits & 1) ? 'x' : '-';
    }
    // Set-user-ID, set-group-ID and sticky take the execute position of their class.
    static constexpr unsigned special_bits[3] = {04000, 02000, 01000};
    for (int who = 0; who < 3; who++) {
        if (mode & special_bits[who]) {
            bool executable = text[3 + 3 * who] == 'x';
            text[3 + 3 * who] = letters[19 + (who == 2) + (executable ? 2 : 0)];
        }
    }
    text[10] = '\0';
    return text;
}
