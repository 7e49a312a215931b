// Seconds since the epoch to a calendar date and time of day, and a date to
// its day number: the proleptic Gregorian calendar, in 400-year eras.
#include "local_time.h"

#include <limits.h>
#include <string.h>

int64_t sv_days_from_civil(int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

bool sv_civil_time(int64_t seconds, struct tm *out)
{
    memset(out, 0, sizeof *out);
    int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    // Days from 0000-03-01, so that the leap day ends each 400-year era.
    int64_t shifted = days + 719468;
    int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    unsigned day_of_era = static_cast<unsigned>(shifted - era * 146097);
    unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    unsigned month_index = (5 * day_of_year + 2) / 153;       // 0 is March
    unsigned month = month_index < 10 ? month_index + 3 : month_index - 9;
    int64_t year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2);
    if (year - 1900 > INT_MAX || year - 1900 < INT_MIN)
        return false;
    out->tm_year = static_cast<int>(year - 1900);
    out->tm_mon = static_cast<int>(month - 1);
    out->tm_mday = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    out->tm_hour = static_cast<int>(rest / 3600);
    out->tm_min = static_cast<int>(rest / 60 % 60);
    out->tm_sec = static_cast<int>(rest % 60);
    out->tm_wday = static_cast<int>(((days % 7) + 11) % 7);    // 1970-01-01 was a Thursday
    out->tm_yday = static_cast<int>(days - sv_days_from_civil(year, 1, 1));
    return true;
}
