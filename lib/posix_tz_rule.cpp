// POSIX TZ rules: "std offset [dst [offset] [,start[/time],end[/time]]]".
#include "local_time.h"

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A zone name: three or more letters, or anything but '>' within "<...>".
const char *parse_name(const char *s)
{
    const char *start = s;
    if (*s == '<') {
        while (*++s && *s != '>') {
        }
        return *s == '>' && s - start > 3 ? s + 1 : nullptr;
    }
    while ((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z'))
        s++;
    return s - start >= 3 ? s : nullptr;
}

// A number of up to digits_max digits no greater than max.
const char *parse_count(const char *s, int digits_max, int32_t max, int32_t *value)
{
    int32_t n = 0;
    int digits = 0;
    while (is_digit(*s) && digits < digits_max) {
        n = n * 10 + (*s++ - '0');
        digits++;
    }
    if (digits == 0 || n > max)
        return nullptr;
    *value = n;
    return s;
}

// [+-]hh[:mm[:ss]] in seconds, hours up to max_hours.
const char *parse_time(const char *s, int32_t max_hours, int32_t *seconds)
{
    bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    int32_t hours, minutes = 0, secs = 0;
    s = parse_count(s, 3, max_hours, &hours);
    if (s && *s == ':') {
        s = parse_count(s + 1, 2, 59, &minutes);
        if (s && *s == ':')
            s = parse_count(s + 1, 2, 59, &secs);
    }
    if (!s)
        return nullptr;
    int32_t total = hours * 3600 + minutes * 60 + secs;
    *seconds = negative ? -total : total;
    return s;
}

// Jn (1-365, no leap day), n (0-365) or Mm.w.d, then an optional /time
// (02:00 by default; from -167 to 167 hours).
const char *parse_date(const char *s, sv_rule_date *date)
{
    int32_t a, b, c;
    if (*s == 'J') {
        date->kind = 'J';
        s = parse_count(s + 1, 3, 365, &a);
        if (!s || a < 1)
            return nullptr;
        date->day = static_cast<uint16_t>(a);
    } else if (*s == 'M') {
        date->kind = 'M';
        s = parse_count(s + 1, 2, 12, &a);
        if (!s || a < 1 || *s != '.' || !(s = parse_count(s + 1, 1, 5, &b)) || b < 1 || *s != '.' ||
            !(s = parse_count(s + 1, 1, 6, &c)))
            return nullptr;
        date->month = static_cast<uint8_t>(a);
        date->week = static_cast<uint8_t>(b);
        date->weekday = static_cast<uint8_t>(c);
    } else {
        date->kind = 'N';
        s = parse_count(s, 3, 365, &a);
        if (!s)
            return nullptr;
        date->day = static_cast<uint16_t>(a);
    }
    date->time = 7200;
    if (*s == '/')
        s = parse_time(s + 1, 167, &date->time);
    return s;
}

bool is_leap(int64_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The day number (since the epoch) on which the rule's date falls in year.
int64_t rule_day(const sv_rule_date &date, int64_t year)
{
    int64_t january_first = sv_days_from_civil(year, 1, 1);
    if (date.kind == 'J')
        return january_first + date.day - 1 + (is_leap(year) && date.day >= 60);
    if (date.kind == 'N')
        return january_first + date.day;
    static const unsigned char month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned length = month_days[date.month - 1] + (date.month == 2 && is_leap(year));
    int64_t first = sv_days_from_civil(year, date.month, 1);
    int first_weekday = static_cast<int>(((first % 7) + 11) % 7);
    unsigned day = static_cast<unsigned>((date.weekday - first_weekday + 7) % 7) + (date.week - 1) * 7u;
    while (day >= length)
        day -= 7;
    return first + day;
}

} // namespace

bool sv_parse_posix_rule(const char *s, sv_posix_rule *rule)
{
    *rule = sv_posix_rule{};
    s = parse_name(s);
    int32_t west;
    if (!s || !(s = parse_time(s, 24, &west)))
        return false;
    rule->std_offset = -west;
    if (*s == '\0')
        return true;
    if (!(s = parse_name(s)))
        return false;
    rule->has_dst = true;
    rule->dst_offset = rule->std_offset + 3600;
    if (*s && *s != ',') {
        if (!(s = parse_time(s, 24, &west)))
            return false;
        rule->dst_offset = -west;
    }
    // Without dates, those of the United States since 2007.
    const char *dates = *s == ',' ? s + 1 : "M3.2.0,M11.1.0";
    if (!(dates = parse_date(dates, &rule->start)) || *dates != ',' || !(dates = parse_date(dates + 1, &rule->end)))
        return false;
    return *dates == '\0';
}

int32_t sv_posix_rule_offset_at(const sv_posix_rule &rule, int64_t t)
{
    // Past some million years, standard time: no sum below can overflow.
    constexpr int64_t far = int64_t{1} << 45;
    if (!rule.has_dst || t > far || t < -far)
        return rule.std_offset;
    struct tm local;
    if (!sv_civil_time(t + rule.std_offset, &local))
        return rule.std_offset;
    int64_t year = static_cast<int64_t>(local.tm_year) + 1900;
    // The change to summer time happens at a local standard time, the one
    // back at a local summer time.
    int64_t start = rule_day(rule.start, year) * 86400 + rule.start.time - rule.std_offset;
    int64_t end = rule_day(rule.end, year) * 86400 + rule.end.time - rule.dst_offset;
    bool summer = start < end ? t >= start && t < end : !(t >= end && t < start);
    return summer ? rule.dst_offset : rule.std_offset;
}

bool sv_posix_rule_offset(const char *text, int64_t t, int32_t *offset)
{
    sv_posix_rule rule;
    if (!sv_parse_posix_rule(text, &rule))
        return false;
    *offset = sv_posix_rule_offset_at(rule, t);
    return true;
}
