// Local time against the C library's: calendar dates, POSIX rules and the
// zone files of the tz database.
#include <gtest/gtest.h>

#include "local_time.h"

#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <time.h>
#include <vector>

namespace {

// Times around the edges of the calendar and of summer time, the 32-bit
// limits, and far out.
std::vector<int64_t> sample_times()
{
    std::vector<int64_t> times = {0, -1, 1, 86399, 86400, -86400, 951782400, 951868800, 2147483647, 2147483648LL,
                                  -2147483648LL, -2147483649LL, 4102444800LL, 32503680000LL, -62135596800LL,
                                  253402300799LL, -12219292800LL};
    // Every 9 days and 7 hours over 1960 to 2060: all the changes of summer
    // time come near some of them.
    for (int64_t t = -315619200; t < 2871763200LL; t += 9 * 86400 + 7 * 3600 + 13)
        times.push_back(t);
    // Each side of the changes of 2024 in Europe and New Zealand.
    for (int64_t change : {1711846800LL, 1729990800LL, 1712412000LL, 1727013600LL})
        for (int64_t d : {-3601, -3600, -1, 0, 1, 3599, 3600})
            times.push_back(change + d);
    return times;
}

struct theirs {
    explicit theirs(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    ~theirs()
    {
        unsetenv("TZ");
        tzset();
    }
    long offset(int64_t t) const
    {
        time_t value = static_cast<time_t>(t);
        struct tm local;
        return localtime_r(&value, &local) ? local.tm_gmtoff : -999999;
    }
};

TEST(LocalTime, CalendarAsGmtime)
{
    for (int64_t t : sample_times()) {
        time_t value = static_cast<time_t>(t);
        struct tm expected, ours;
        ASSERT_NE(gmtime_r(&value, &expected), nullptr);
        ASSERT_TRUE(sv_civil_time(t, &ours)) << t;
        EXPECT_EQ(ours.tm_year, expected.tm_year) << t;
        EXPECT_EQ(ours.tm_mon, expected.tm_mon) << t;
        EXPECT_EQ(ours.tm_mday, expected.tm_mday) << t;
        EXPECT_EQ(ours.tm_hour, expected.tm_hour) << t;
        EXPECT_EQ(ours.tm_min, expected.tm_min) << t;
        EXPECT_EQ(ours.tm_sec, expected.tm_sec) << t;
        EXPECT_EQ(ours.tm_wday, expected.tm_wday) << t;
        EXPECT_EQ(ours.tm_yday, expected.tm_yday) << t;
    }
    struct tm out;
    EXPECT_FALSE(sv_civil_time(INT64_MAX, &out));
    EXPECT_FALSE(sv_civil_time(INT64_MIN, &out));
}

TEST(LocalTime, PosixRulesAsTheCLibraryReadsThem)
{
    const char *const rules[] = {
        "UTC0", "EST5", "CET-1CEST,M3.5.0,M10.5.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3",
        "<+0330>-3:30", "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", "AEST-10AEDT,M10.1.0,M4.1.0/3",
        "IST-1GMT0,M10.5.0,M3.5.0/1", "XXX3YYY,J60/0,J300/25", "XXX-2YYY-3,59,300/1:30:15", "ABC+4:30:15",
        "EST5EDT4,M3.2.0/2:00:00,M11.1.0/2:00:00",
    };
    // Compared from 1970 on: glibc counts the days of a rule's dates from
    // there and gets earlier years wrong.
    for (const char *rule : rules) {
        theirs peer(rule);
        for (int64_t t : sample_times()) {
            if (t < 0)
                continue;
            int32_t ours;
            ASSERT_TRUE(sv_posix_rule_offset(rule, t, &ours)) << rule;
            ASSERT_EQ(ours, peer.offset(t)) << rule << " at " << t;
        }
    }
    // Without dates, those of the United States since 2007, as musl has it
    // (glibc takes New York's zone file instead, not the same even today).
    for (const char *rule : {"ABC5DEF", "ABC5DEF4", "<-05>5<-04>"}) {
        theirs peer((std::string(rule) + ",M3.2.0,M11.1.0").c_str());
        for (int64_t t : sample_times()) {
            if (t < 0)
                continue;
            int32_t ours;
            ASSERT_TRUE(sv_posix_rule_offset(rule, t, &ours)) << rule;
            ASSERT_EQ(ours, peer.offset(t)) << rule << " at " << t;
        }
    }
    // Summer time all year (RFC 8536's idiom): glibc keeps standard time for
    // the first hours of each year, where the year of UTC has begun and the
    // local one has not.
    for (int64_t t : sample_times()) {
        int32_t ours;
        ASSERT_TRUE(sv_posix_rule_offset("WART4WARST,J1/0,J365/25", t, &ours));
        ASSERT_EQ(ours, -3 * 3600) << t;
    }
    for (const char *not_a_rule : {"", "UT0", "EST", "EST5EDT,M3", "EST5EDT,M13.1.0,M11.1.0", "<AB>5", "EST25",
                                   "EST5EDT,M3.2.0", "Europe/Berlin", "EST5x"}) {
        int32_t offset;
        EXPECT_FALSE(sv_posix_rule_offset(not_a_rule, 0, &offset)) << not_a_rule;
    }
}

TEST(LocalTime, ZoneFilesAsTheCLibraryReadsThem)
{
    const char *const zones[] = {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata",
                                 "Pacific/Chatham", "America/Sao_Paulo", "Africa/Casablanca", "Europe/Dublin",
                                 "Asia/Tehran", "Pacific/Apia", "Antarctica/Troll", "Etc/UTC", "Japan"};
    for (const char *name : zones) {
        std::ifstream file(std::string("/usr/share/zoneinfo/") + name, std::ios::binary);
        if (!file)
            GTEST_SKIP() << "no tz database in /usr/share/zoneinfo";
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        theirs peer(name);
        for (int64_t t : sample_times()) {
            // The C library's 64-bit time_t reaches the years of the sample.
            int32_t ours;
            ASSERT_TRUE(sv_zone_file_offset(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), t,
                                            &ours))
                << name;
            ASSERT_EQ(ours, peer.offset(t)) << name << " at " << t;
        }
    }
}

TEST(LocalTime, DamagedZoneFilesAreRefused)
{
    std::ifstream file("/usr/share/zoneinfo/Europe/Berlin", std::ios::binary);
    if (!file)
        GTEST_SKIP() << "no tz database in /usr/share/zoneinfo";
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    int32_t offset;
    // Cut anywhere inside the data blocks, or with counts past the end.
    for (size_t cut : {size_t{0}, size_t{4}, size_t{43}, size_t{44}, size_t{100}, bytes.size() / 2})
        EXPECT_FALSE(sv_zone_file_offset(reinterpret_cast<const unsigned char *>(bytes.data()), cut, 0, &offset))
            << cut;
    std::string huge_count = bytes;
    huge_count[32] = '\x7f';
    EXPECT_FALSE(sv_zone_file_offset(reinterpret_cast<const unsigned char *>(huge_count.data()), huge_count.size(), 0,
                                     &offset));
    std::string not_tzif = "TZix" + bytes.substr(4);
    EXPECT_FALSE(
        sv_zone_file_offset(reinterpret_cast<const unsigned char *>(not_tzif.data()), not_tzif.size(), 0, &offset));
}

} // namespace
