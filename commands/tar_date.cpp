// The dates of tar's --mtime: "@SECONDS", "YYYY-MM-DD[ HH:MM[:SS]]" in UTC
// unless a zone follows ("Z", "UTC", "+HHMM", "-HH:MM"), or the name of a
// file (one beginning with '/' or '.') whose modification time is taken.
// Read by hand: the C library's time and number scanners are not linked in.
#include "tar_options.h"

#include <stdint.h>
#include <sys/stat.h>

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr int64_t days_from_civil(int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}
static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);
static_assert(days_from_civil(1969, 12, 31) == -1);

// Up to max_digits decimal digits at *at (at least one): false without one.
bool read_number(const char **at, unsigned max_digits, int64_t *value)
{
    const char *p = *at;
    int64_t v = 0;
    unsigned digits = 0;
    while (*p >= '0' && *p <= '9' && digits < max_digits) {
        v = v * 10 + (*p++ - '0');
        digits++;
    }
    if (!digits)
        return false;
    *at = p;
    *value = v;
    return true;
}

bool read_char(const char **at, char c)
{
    if (**at != c)
        return false;
    ++*at;
    return true;
}

// A zone after the time: seconds to subtract to reach UTC.
bool read_zone(const char *at, int64_t *offset)
{
    *offset = 0;
    read_char(&at, ' ');
    if (!*at || (at[0] == 'Z' && !at[1]) || (at[0] == 'U' && at[1] == 'T' && at[2] == 'C' && !at[3]))
        return true;
    int sign = *at == '-' ? -1 : 1;
    if (!read_char(&at, '+') && !read_char(&at, '-'))
        return false;
    int64_t hours, minutes = 0;
    if (!read_number(&at, 2, &hours))
        return false;
    read_char(&at, ':');
    if (*at && !read_number(&at, 2, &minutes))
        return false;
    if (*at || hours > 23 || minutes > 59)
        return false;
    *offset = sign * (hours * 3600 + minutes * 60);
    return true;
}

bool parse_seconds(const char *at, int64_t *seconds)
{
    bool negative = read_char(&at, '-');
    int64_t value;
    if (!read_number(&at, 18, &value))
        return false;
    // A fraction of a second is dropped, as the header holds whole seconds.
    if (read_char(&at, '.')) {
        while (*at >= '0' && *at <= '9')
            at++;
    }
    if (*at)
        return false;
    *seconds = negative ? -value : value;
    return true;
}

bool parse_calendar_date(const char *at, int64_t *seconds)
{
    int64_t year, month, day, hour = 0, minute = 0, second = 0;
    if (!read_number(&at, 4, &year) || !read_char(&at, '-') || !read_number(&at, 2, &month) ||
        !read_char(&at, '-') || !read_number(&at, 2, &day))
        return false;
    if ((at[0] == ' ' || at[0] == 'T') && at[1] >= '0' && at[1] <= '9') {
        at++;
        if (!read_number(&at, 2, &hour) || !read_char(&at, ':') || !read_number(&at, 2, &minute))
            return false;
        if (read_char(&at, ':') && !read_number(&at, 2, &second))
            return false;
    }
    int64_t offset;
    if (!read_zone(at, &offset))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    *seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    return true;
}

} // namespace

bool parse_tar_date(const char *text, int64_t *seconds)
{
    if (text[0] == '/' || text[0] == '.') {
        struct stat st;
        if (stat(text, &st) != 0)
            return false;
        *seconds = st.st_mtime;
        return true;
    }
    if (text[0] == '@')
        return parse_seconds(text + 1, seconds);
    return parse_calendar_date(text, seconds);
}
