// The environment's time zone, read once, and local time by it: our own
// reading where STROVEK_OWN_TIME_ZONE says so (the static musl builds, whose
// C library's time zone code is larger), else the C library's localtime_r.
#include "local_time.h"

#include "xfuncs.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef STROVEK_OWN_TIME_ZONE
namespace {

// Larger zone files than any of the tz database are not read.
constexpr size_t ZONE_FILE_LIMIT = 256 * 1024;

struct time_zone {
    bool known;                     // read already
    unsigned char *file;            // a zone file's bytes, or null
    size_t file_size;
    bool has_rule;
    sv_posix_rule rule;             // else: UTC
};
time_zone zone;

// The whole file, when it can be read and is not too large.
bool read_zone_file(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char *bytes = static_cast<unsigned char *>(malloc(ZONE_FILE_LIMIT));
    ssize_t size = bytes ? full_read(fd, bytes, ZONE_FILE_LIMIT) : -1;
    close(fd);
    if (size <= 0 || static_cast<size_t>(size) == ZONE_FILE_LIMIT) {
        free(bytes);
        return false;
    }
    zone.file = bytes;
    zone.file_size = static_cast<size_t>(size);
    return true;
}

bool has_parent_component(const char *name)
{
    for (const char *p = name; *p;) {
        if (p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\0'))
            return true;
        while (*p && *p != '/')
            p++;
        while (*p == '/')
            p++;
    }
    return false;
}

bool load_named_zone(const char *name)
{
    if (name[0] == '/')
        return read_zone_file(name);
    if (name[0] == '\0' || has_parent_component(name))
        return false;
    static const char *const directories[] = {"/usr/share/zoneinfo/", "/share/zoneinfo/", "/etc/zoneinfo/"};
    size_t name_length = strlen(name);
    if (name_length > 255)
        return false;
    for (const char *directory : directories) {
        char path[300];
        size_t directory_length = strlen(directory);
        memcpy(path, directory, directory_length);
        memcpy(path + directory_length, name, name_length + 1);
        if (read_zone_file(path))
            return true;
    }
    return false;
}

void read_time_zone()
{
    zone.known = true;
    const char *tz = getenv("TZ");
    if (!tz) {
        read_zone_file("/etc/localtime");
        return;
    }
    if (tz[0] == ':') {
        load_named_zone(tz + 1);
        return;
    }
    const char *slash = strchr(tz, '/'), *comma = strchr(tz, ',');
    if (slash && (!comma || slash < comma)) {
        load_named_zone(tz);
        return;
    }
    if (sv_parse_posix_rule(tz, &zone.rule)) {
        zone.has_rule = true;
        return;
    }
    load_named_zone(tz);
}

} // namespace

bool sv_local_time(int64_t t, struct tm *out)
{
    if (!zone.known)
        read_time_zone();
    int32_t offset = 0;
    if (zone.file) {
        if (!sv_zone_file_offset(zone.file, zone.file_size, t, &offset))
            offset = 0;
    } else if (zone.has_rule) {
        offset = sv_posix_rule_offset_at(zone.rule, t);
    }
    // Past the ends of time, the offset would wrap the sum.
    if ((offset > 0 && t > INT64_MAX - offset) || (offset < 0 && t < INT64_MIN - offset) ||
        !sv_civil_time(t + offset, out)) {
        memset(out, 0, sizeof *out);
        return false;
    }
    return true;
}
#else
bool sv_local_time(int64_t t, struct tm *out)
{
    time_t value = static_cast<time_t>(t);
    if (static_cast<int64_t>(value) != t || !localtime_r(&value, out)) {
        memset(out, 0, sizeof *out);
        return false;
    }
    return true;
}
#endif
