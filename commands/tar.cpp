// The tar applet: options, then listing, extraction or creation.
#include "applets.h"
#include "archive.h"
#include "getopt32.h"
#include "llist.h"
#include "messages.h"
#include "strutil.h"
#include "tar_create.h"
#include "tar_options.h"
#include "usage.h"
#include "xfuncs.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The run's options, archive handle and lists last as long as the process
// and are never freed; they stay reachable from here until the end.
[[gnu::used]] tar_options run_options;
[[gnu::used]] archive_handle *run_handle;

constexpr char tar_option_string[] = "txC:f:OopvkchT:X:zjmrJZaI:;E:S:NU:G:nM:RyWwQPKVFqle:Ds"
                                     "1:23";
constexpr option_bits OPT_LIST = option_bit(tar_option_string, 't');
constexpr option_bits OPT_EXTRACT = option_bit(tar_option_string, 'x');
constexpr option_bits OPT_TO_STDOUT = option_bit(tar_option_string, 'O');
constexpr option_bits OPT_NO_OWNER = option_bit(tar_option_string, 'o');
constexpr option_bits OPT_KEEP_OLD = option_bit(tar_option_string, 'k');
constexpr option_bits OPT_CREATE = option_bit(tar_option_string, 'c');
constexpr option_bits OPT_DEREFERENCE = option_bit(tar_option_string, 'h');
constexpr option_bits OPT_GZIP = option_bit(tar_option_string, 'z');
constexpr option_bits OPT_BZIP2 = option_bit(tar_option_string, 'j');
constexpr option_bits OPT_TOUCH = option_bit(tar_option_string, 'm');
constexpr option_bits OPT_PERMISSIONS = option_bit(tar_option_string, 'p');
// Long names only.
constexpr option_bits OPT_NULL = option_bit(tar_option_string, 'N');
constexpr option_bits OPT_NUMERIC_OWNER = option_bit(tar_option_string, 'n');
constexpr option_bits OPT_NO_RECURSION = option_bit(tar_option_string, 'R');
constexpr option_bits OPT_RECURSION = option_bit(tar_option_string, 'y');
constexpr option_bits OPT_WILDCARDS = option_bit(tar_option_string, 'W');
constexpr option_bits OPT_NO_WILDCARDS = option_bit(tar_option_string, 'w');
constexpr option_bits OPT_SAME_OWNER = option_bit(tar_option_string, 'Q');
constexpr option_bits OPT_NO_SAME_PERMISSIONS = option_bit(tar_option_string, 'P');
constexpr option_bits OPT_EXCLUDE_VCS = option_bit(tar_option_string, 'V');
constexpr option_bits OPT_ONE_FILE_SYSTEM = option_bit(tar_option_string, 'F');
constexpr option_bits OPT_APPEND = option_bit(tar_option_string, 'r');
constexpr option_bits OPT_XZ = option_bit(tar_option_string, 'J');
constexpr option_bits OPT_COMPRESS = option_bit(tar_option_string, 'Z');
constexpr option_bits OPT_AUTO_COMPRESS = option_bit(tar_option_string, 'a');
constexpr option_bits OPT_ZSTD = option_bit(tar_option_string, 'q');
constexpr option_bits OPT_LZIP = option_bit(tar_option_string, 'l');
constexpr option_bits OPT_NO_OVERWRITE_DIR = option_bit(tar_option_string, 'D');
constexpr option_bits OPT_TOTALS = option_bit(tar_option_string, 's');
static_assert(OPT_APPEND && OPT_XZ && OPT_COMPRESS && OPT_AUTO_COMPRESS && OPT_ZSTD && OPT_LZIP &&
              OPT_NO_OVERWRITE_DIR && OPT_TOTALS);
static_assert(OPT_LIST != 0 && OPT_EXTRACT != 0 && OPT_TO_STDOUT != 0 && OPT_NO_OWNER != 0 && OPT_KEEP_OLD != 0 &&
              OPT_CREATE != 0 && OPT_DEREFERENCE != 0 && OPT_GZIP != 0 && OPT_BZIP2 != 0 && OPT_TOUCH != 0 && OPT_PERMISSIONS != 0 &&
              OPT_NULL != 0 && OPT_NUMERIC_OWNER != 0 && OPT_NO_RECURSION != 0 && OPT_RECURSION != 0 &&
              OPT_WILDCARDS != 0 && OPT_NO_WILDCARDS != 0 && OPT_SAME_OWNER != 0 && OPT_NO_SAME_PERMISSIONS != 0 &&
              OPT_EXCLUDE_VCS != 0 && OPT_ONE_FILE_SYSTEM != 0 && option_bit(tar_option_string, 'K') != 0);

// Long names only: --sort, --skip-old-files, --remove-files.
constexpr option_bits OPT_SORT = option_bit(tar_option_string, '1');
constexpr option_bits OPT_SKIP_OLD_FILES = option_bit(tar_option_string, '2');
constexpr option_bits OPT_REMOVE_FILES = option_bit(tar_option_string, '3');
static_assert(OPT_SORT != 0 && OPT_SKIP_OLD_FILES != 0 && OPT_REMOVE_FILES != 0);

// What --exclude-vcs leaves out: the control files of version control
// systems, as GNU lists them; each pattern ends with its NUL (one string, so
// that no table of pointers needs relocating).
constexpr char vcs_patterns[] = "CVS\0.cvsignore\0RCS\0SCCS\0.git\0.gitignore\0.gitattributes\0.gitmodules\0"
                                ".arch-ids\0{arch}\0=RELEASE-ID\0=meta-update\0=update\0.bzr\0.bzrignore\0"
                                ".bzrtags\0.hg\0.hgignore\0.hgtags\0_darcs";

// The long names, GNU's spellings.
constexpr char tar_long_options[] =
    "create\0" "c"
    "extract\0" "x"
    "get\0" "x"
    "list\0" "t"
    "file\0" "f"
    "directory\0" "C"
    "gzip\0" "z"
    "gunzip\0" "z"
    "ungzip\0" "z"
    "bzip2\0" "j"
    "verbose\0" "v"
    "to-stdout\0" "O"
    "keep-old-files\0" "k"
    "no-same-owner\0" "o"
    "same-permissions\0" "p"
    "preserve-permissions\0" "p"
    "dereference\0" "h"
    "files-from\0" "T"
    "exclude-from\0" "X"
    "exclude\0" "E"
    "strip-components\0" "S"
    "null\0" "N"
    "owner\0" "U"
    "group\0" "G"
    "numeric-owner\0" "n"
    "mtime\0" "M"
    "no-recursion\0" "R"
    "recursion\0" "y"
    "append\0" "r"
    "xz\0" "J"
    "compress\0" "Z"
    "uncompress\0" "Z"
    "auto-compress\0" "a"
    "use-compress-program\0" "I"
    "zstd\0" "q"
    "lzip\0" "l"
    "warning\0" "e"
    "no-overwrite-dir\0" "D"
    "totals\0" "s"
    "wildcards\0" "W"
    "no-wildcards\0" "w"
    "touch\0" "m"
    "same-owner\0" "Q"
    "no-same-permissions\0" "P"
    "keep-directory-symlink\0" "K"
    "overwrite\0" "K"
    "overwrite-dir\0" "K"
    "exclude-vcs\0" "V"
    "one-file-system\0" "F"
    "sort\0" "1"
    "skip-old-files\0" "2"
    "remove-files\0" "3";

// What getopt32 gathers for the names: the lists, in command-line order.
struct name_arguments {
    llist *directories = nullptr;
    llist *name_files = nullptr;
    llist *exclude_files = nullptr;
    llist *exclude_patterns = nullptr;
};

// NAME[:ID] of --owner and --group: with an id, the name is only stored;
// a number alone is the id, with its name if it has one; a name alone is
// looked up (an unknown one gets id 0, as GNU gives it).
void parse_id_override(char *text, tar_id_override *result, bool is_group)
{
    result->set = true;
    result->name = text;
    if (char *colon = strrchr(text, ':')) {
        *colon = '\0';
        result->id = xparse_uint_range(colon + 1, 10, 0, UINT32_MAX);
        return;
    }
    if (text[0] >= '0' && text[0] <= '9') {
        // The id's own name, when it has one.
        result->id = xparse_uint_range(text, 10, 0, UINT32_MAX);
        const char *name = nullptr;
        if (is_group) {
            if (const struct group *entry = getgrgid(result->id))
                name = entry->gr_name;
        } else if (const struct passwd *entry = getpwuid(result->id)) {
            name = entry->pw_name;
        }
        result->name = name ? xstrdup(name) : "";
        return;
    }
    if (is_group) {
        const struct group *entry = getgrnam(text);
        result->id = entry ? entry->gr_gid : 0;
    } else {
        const struct passwd *entry = getpwnam(text);
        result->id = entry ? entry->pw_uid : 0;
    }
}

// --sort=ORDER: by name or as the directory gives them. GNU's third order,
// by inode, is refused like any other word.
bool sort_by_name(const char *order)
{
    if (!order || strcmp(order, "none") == 0)
        return false;
    if (strcmp(order, "name") != 0)
        sv_error_msg_and_die("invalid argument '%s' for '--sort'\nValid arguments are:\n  - 'none'\n  - 'name'",
                             printable_name(order, 0));
    return true;
}

// Exactly one operation, or a line saying what is wrong before the usage.
tar_operation operation_of(option_bits mask)
{
    option_bits operations = mask & (OPT_CREATE | OPT_EXTRACT | OPT_LIST | OPT_APPEND);
    if (!operations || (operations & (operations - 1))) {
        sv_error_msg(operations ? "you may not specify more than one of -c, -r, -t and -x"
                                : "need one of -c, -t or -x");
        show_usage_and_die();
    }
    if (mask & OPT_CREATE)
        return tar_operation::create;
    if (mask & OPT_APPEND)
        return tar_operation::append;
    return mask & OPT_EXTRACT ? tar_operation::extract : tar_operation::list;
}

// The options that name a compression, as choose_tar_compression takes them.
unsigned named_compression(option_bits mask)
{
    return (mask & OPT_GZIP ? TAR_NAMED_GZIP : 0u) | (mask & OPT_BZIP2 ? TAR_NAMED_BZIP2 : 0u) |
           (mask & OPT_XZ ? TAR_NAMED_XZ : 0u) | (mask & OPT_ZSTD ? TAR_NAMED_ZSTD : 0u) |
           (mask & OPT_LZIP ? TAR_NAMED_LZIP : 0u) | (mask & OPT_COMPRESS ? TAR_NAMED_COMPRESS : 0u);
}

// The command line as a record. Every list file is read here, before the
// archive is opened and before any change of directory.
void parse_tar_options(int argc, char **argv, tar_options *options)
{
    *options = tar_options{};
    options->archive_name = "-";
    select_init(&options->names);
    name_arguments lists;
    int strip_components = 0;
    int list_count = 0;
    char *owner = nullptr, *group = nullptr;
    const char *mtime = nullptr;
    const char *sort_order = nullptr;
    // The words as given: where each -C and -T stood among the names.
    char **words = static_cast<char **>(xmalloc((size_t{static_cast<unsigned>(argc)} + 1) * sizeof *words));
    memcpy(words, argv, (size_t{static_cast<unsigned>(argc)} + 1) * sizeof *words);
    const char *compress_program = nullptr;
    llist *warnings = nullptr;
    opt_complementary = "--:tt:vv:X::T::C::E::S+:e::";
    opt_long_options = tar_long_options;
    option_bits mask = getopt64(argv, tar_option_string, &lists.directories, &options->archive_name,
                                &lists.name_files, &lists.exclude_files, &compress_program, &lists.exclude_patterns,
                                &strip_components, &owner, &group, &mtime, &warnings, &sort_order, &list_count,
                                &options->verbose_count);
    options->operation = operation_of(mask);
    choose_tar_compression(options, named_compression(mask), compress_program, mask & OPT_AUTO_COMPRESS);
    options->listing_counter = list_count + options->verbose_count;
    options->to_stdout = mask & OPT_TO_STDOUT;
    options->no_same_owner = (mask & OPT_NO_OWNER) && !(mask & OPT_SAME_OWNER);
    options->keep_old_files = mask & OPT_KEEP_OLD;
    options->same_permissions = mask & OPT_PERMISSIONS;
    options->dereference = mask & OPT_DEREFERENCE;
    options->null_separated = mask & OPT_NULL;
    options->strip_components = static_cast<unsigned>(strip_components);
    // Of a pair given both ways, the default wins.
    options->no_recursion = (mask & OPT_NO_RECURSION) && !(mask & OPT_RECURSION);
    options->names.whole_names = options->no_recursion;
    options->names.literal_names = (mask & OPT_NO_WILDCARDS) && !(mask & OPT_WILDCARDS);
    options->touch = mask & OPT_TOUCH;
    options->totals = mask & OPT_TOTALS;
    options->no_overwrite_dir = mask & OPT_NO_OVERWRITE_DIR;
    options->no_same_permissions = mask & OPT_NO_SAME_PERMISSIONS;
    options->one_file_system = mask & OPT_ONE_FILE_SYSTEM;
    options->numeric_owner = mask & OPT_NUMERIC_OWNER;
    options->sort_by_name = sort_by_name(sort_order);
    options->skip_old_files = mask & OPT_SKIP_OLD_FILES;
    options->remove_files = mask & OPT_REMOVE_FILES;
    while (char *warning = static_cast<char *>(llist_pop(&warnings)))
        set_tar_warning(warning);
    if (owner)
        parse_id_override(owner, &options->owner, false);
    if (group)
        parse_id_override(group, &options->group, true);
    if (mtime) {
        if (!parse_tar_date(mtime, &options->mtime))
            sv_error_msg_and_die("invalid date '%s'", printable_name(mtime, 0));
        options->mtime_set = true;
    }
    if (mask & OPT_EXCLUDE_VCS) {
        for (const char *pattern = vcs_patterns; pattern < vcs_patterns + sizeof vcs_patterns;
             pattern += strlen(pattern) + 1)
            select_add_exclude(&options->names, pattern);
    }

    while (char *file = static_cast<char *>(llist_pop(&lists.exclude_files)))
        read_exclude_list(&options->names, file);
    while (char *pattern = static_cast<char *>(llist_pop(&lists.exclude_patterns)))
        select_add_exclude(&options->names, pattern);
    select_command_line(options, words, lists.directories, lists.name_files, argv + optind);
    free(words);
    select_index_names(&options->names);
}

int open_archive(const tar_options &options)
{
    bool creating = options.operation == tar_operation::create;
    if (strcmp(options.archive_name, "-") != 0)
        return xopen_mode(options.archive_name, creating ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY, 0666);
    // Archive bytes on a terminal are of no use and may upset it.
    if (creating && isatty(1))
        sv_error_msg_and_die("Refusing to write archive contents to terminal");
    return creating ? 1 : 0;
}

// The member pipeline's name filter: exclusion wins; with names, a member
// is taken when one selects it, and is extracted in that name's directory.
int filter_selected_names(archive_handle *handle)
{
    name_selection *names = handle->selection;
    const char *name = handle->member->name;
    if (select_excludes(names, name))
        return 1;
    if (names->name_count == 0)
        return 0;
    int64_t index = select_member(names, name);
    if (index < 0)
        return 1;
    uint32_t directory = names->names[index].directory;
    // What extraction holds back stays pending until the end, each record
    // with the directory it was made in.
    select_enter_directory(names, directory);
    return 0;
}

archive_handle *make_read_handle(tar_options &options, int archive_fd)
{
    archive_handle *handle = init_handle();
    handle->archive_fd = archive_fd;
    if (strcmp(options.archive_name, "-") != 0)
        handle->archive_name = options.archive_name; // named in what the reader says of the input
    else
        handle->skip_bytes = seek_by_read; // standard input need not be seekable
    handle->extract_flags = EXTRACT_RESTORE_MTIME | EXTRACT_MAKE_PARENTS | EXTRACT_REPLACE_OLD;
    if (getuid() != 0)
        handle->extract_flags |= EXTRACT_NO_CHMOD;
    if (options.keep_old_files)
        handle->extract_flags &= ~EXTRACT_REPLACE_OLD;
    if (options.skip_old_files) {
        handle->extract_flags = (handle->extract_flags & ~EXTRACT_REPLACE_OLD) | EXTRACT_SKIP_OLD;
        if (options.verbose_count)
            handle->extract_flags |= EXTRACT_SAY_SKIPPED;
    }
    if (options.no_same_owner)
        handle->extract_flags |= EXTRACT_NO_CHOWN;
    if (options.same_permissions)
        handle->extract_flags &= ~EXTRACT_NO_CHMOD;
    if (options.touch)
        handle->extract_flags &= ~EXTRACT_RESTORE_MTIME;
    if (options.no_same_permissions)
        handle->extract_flags |= EXTRACT_NO_CHMOD;
    if (options.no_overwrite_dir)
        handle->extract_flags |= EXTRACT_KEEP_OLD_DIRECTORIES;
    if (options.listing_counter == 1)
        handle->on_header = header_list;
    else if (options.listing_counter >= 2)
        handle->on_header = header_verbose_list;
    if (options.operation == tar_operation::extract) {
        handle->on_data = data_extract_all;
        handle->strip_components = options.strip_components;
    }
    if (options.to_stdout) {
        handle->on_data = data_extract_to_stdout;
        // The data owns standard output; -v names go beside it.
        listing_stream = stderr;
    }
    handle->selection = &options.names;
    if (options.names.name_count || options.names.excludes)
        handle->name_filter = filter_selected_names;
    return handle;
}

// The directory the run starts in: the first name's, or with no names the
// one all the -C lead to.
uint32_t first_directory(const name_selection &names)
{
    return names.name_count ? names.names[0].directory : names.directory_count;
}

// Lists or extracts the archive; the exit status.
int read_archive(tar_options &options, int archive_fd)
{
    archive_handle *handle = run_handle = make_read_handle(options, archive_fd);
    select_enter_directory(&options.names, first_directory(options.names));
    header_reader_fn read_header = get_header_tar;
    if (options.compression == tar_compression::gzip) {
        read_header = get_header_tar_gz;
    } else if (options.compression == tar_compression::bzip2) {
        read_header = get_header_tar_bz2;
    } else if (options.compression == tar_compression::program) {
        handle->input_program = options.compress_program;
        read_header = get_header_tar_program;
    } else {
        // The plain archive is read through the read-ahead from its first
        // byte, where a compressed one shows its signature; with -z or -j
        // only the decoder child reads the input.
        archive_read_ahead(handle);
        read_header = detect_header_reader(handle);
    }
    while (read_header(handle) == 0) {
    }
    archive_finish(handle);
    // The tar stream up to its end blocks, decoded where it was compressed.
    if (options.totals)
        tar_totals_report("read", static_cast<uint64_t>(handle->position));
    if (const char *missing = select_first_missing(&options.names))
        sv_error_msg_and_die("%s: not found in archive", printable_name(missing, 0));
    // Members that could not be created have had their warnings; the other
    // members were extracted all the same.
    if (handle->member_failed) {
        sv_error_msg("error exit delayed from previous errors");
        return 1;
    }
    return handle->input_failed ? 1 : 0;
}

// The end of a run that wrote an archive: its status, after --totals.
int finish_writing(const tar_options &options, int status)
{
    if (options.totals)
        tar_totals_report("written", tar_output_total());
    return status;
}

} // namespace

int run_tar(int argc, char **argv)
{
    tar_options &options = run_options;
    parse_tar_options(argc, argv, &options);
    if (options.totals)
        tar_totals_begin();
    bool creating = options.operation == tar_operation::create;
    if (creating && options.names.name_count == 0)
        sv_error_msg_and_die("empty archive");
    if (options.operation == tar_operation::append)
        return finish_writing(options, append_tar_archive(options));
    int archive_fd = open_archive(options);
    if (!creating)
        return read_archive(options, archive_fd);
    return finish_writing(options, write_tar_archive(archive_fd, options));
}

