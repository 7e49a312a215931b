// Which compression a tar run uses: from the options that name one, or on
// create with -a from the archive's suffix.
#include "messages.h"
#include "tar_options.h"

#include <string.h>

namespace {

// The programs of the named compressions, by bit of TAR_NAMED_*: each writes
// the archive as "PROG" and reads it as "PROG -d" (gzip is built in; bzip2 is
// decoded here and written by its program).
constexpr char named_programs[][9] = {"gzip", "bzip2", "xz", "zstd", "lzip", "compress"};

// The suffixes -a knows, GNU's, each with its TAR_NAMED_* bit.
struct suffix_rule {
    char suffix[6];
    unsigned char named;
};
constexpr suffix_rule suffix_rules[] = {
    {".gz", TAR_NAMED_GZIP},    {".tgz", TAR_NAMED_GZIP},   {".taz", TAR_NAMED_GZIP},
    {".bz2", TAR_NAMED_BZIP2},  {".tbz", TAR_NAMED_BZIP2},  {".tbz2", TAR_NAMED_BZIP2},
    {".tz2", TAR_NAMED_BZIP2},  {".xz", TAR_NAMED_XZ},      {".txz", TAR_NAMED_XZ},
    {".zst", TAR_NAMED_ZSTD},   {".tzst", TAR_NAMED_ZSTD},  {".lz", TAR_NAMED_LZIP},
    {".Z", TAR_NAMED_COMPRESS}, {".taZ", TAR_NAMED_COMPRESS},
};

unsigned named_by_suffix(const char *name)
{
    const char *dot = strrchr(name, '.');
    if (!dot || strchr(dot, '/'))
        return 0;
    for (const suffix_rule &rule : suffix_rules) {
        if (strcmp(dot, rule.suffix) == 0)
            return rule.named;
    }
    return 0;
}

} // namespace

void choose_tar_compression(tar_options *options, unsigned named, const char *program, bool auto_compress)
{
    bool creating = options->operation == tar_operation::create;
    if (named & (named - 1) || (named && program))
        sv_error_msg_and_die("Conflicting compression options");
    // As GNU has it, a known suffix wins over a named compression.
    if (auto_compress && creating) {
        if (unsigned by_suffix = named_by_suffix(options->archive_name)) {
            named = by_suffix;
            program = nullptr;
        }
    }
    options->compression = tar_compression::none;
    if (program) {
        options->compression = tar_compression::program;
        options->compress_program = program;
        return;
    }
    if (named == TAR_NAMED_GZIP) {
        options->compression = tar_compression::gzip;
    } else if (named == TAR_NAMED_BZIP2 && !creating) {
        options->compression = tar_compression::bzip2;
    } else if (named) {
        options->compression = tar_compression::program;
        options->compress_program = named_programs[__builtin_ctz(named)];
    }
}
