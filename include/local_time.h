/* Local time of the environment's time zone, for the times of listings. With
 * STROVEK_OWN_TIME_ZONE (the static musl builds) it is our own reading of TZ,
 * of a compiled zone file (TZif, RFC 8536) and of a POSIX TZ rule
 * ("CET-1CEST,M3.5.0,M10.5.0/3"), in place of the C library's localtime_r,
 * which the other builds use:
 *
 * TZ unset: /etc/localtime. TZ empty: UTC. ":NAME", or a name with a '/'
 * before any ',': the zone file NAME (absolute, or under /usr/share/zoneinfo,
 * /share/zoneinfo or /etc/zoneinfo when it has no ".." component). Any other
 * value is a POSIX rule, or when it is none, a zone file of that name
 * ("Japan"). Whatever cannot be read or parsed is UTC. The zone is read once
 * per process. A rule without dates takes those of the United States since
 * 2007 (as musl does), and summer time all year ("J1/0,J365/25") holds over
 * each new year too (glibc has standard time there for the hours between
 * the new year of UTC and the local one). */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

/* t as local time; false (and *out all zero) when the year does not fit. */
bool sv_local_time(int64_t t, struct tm *out);

/* The parts of the above. */

/* Seconds since the epoch as a calendar date and time (no zone); false when
 * the year does not fit struct tm. The day number of a date. */
bool sv_civil_time(int64_t seconds, struct tm *out);
int64_t sv_days_from_civil(int64_t year, unsigned month, unsigned day);

/* A POSIX TZ rule; offsets are seconds east of UTC. */
struct sv_rule_date {
    char kind;              // 'J' (1-365, no leap day), 'N' (0-365) or 'M'
    uint16_t day;
    uint8_t month, week, weekday;
    int32_t time;           // seconds after local midnight of that day
};
struct sv_posix_rule {
    int32_t std_offset, dst_offset;
    bool has_dst;
    sv_rule_date start, end;
};
bool sv_parse_posix_rule(const char *text, sv_posix_rule *rule);
int32_t sv_posix_rule_offset_at(const sv_posix_rule &rule, int64_t t);
/* Both at once: false when text is no rule. */
bool sv_posix_rule_offset(const char *text, int64_t t, int32_t *offset);

/* A compiled zone file's offset at t, seconds east of UTC; false when data
 * is no zone file. */
bool sv_zone_file_offset(const unsigned char *data, size_t size, int64_t t, int32_t *offset);
