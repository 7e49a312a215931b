// The tar applet: options, then listing, extraction or creation.
#include "applets.h"
#include "archive.h"
#include "getopt32.h"
#include "llist.h"
#include "messages.h"
#include "strutil.h"
#include "tar_create.h"
#include "xfuncs.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// The lines of the list files (-T, -X), read in full.
llist *read_name_list_files(llist *files);

namespace {

// Option bits, in the order of the option string.
enum : uint32_t {
    OPT_LIST = 1 << 0,         // t
    OPT_EXTRACT = 1 << 1,      // x
    OPT_DIRECTORY = 1 << 2,    // C DIR
    OPT_ARCHIVE = 1 << 3,      // f TARFILE
    OPT_TO_STDOUT = 1 << 4,    // O
    OPT_NO_OWNER = 1 << 5,     // o
    OPT_PERMISSIONS = 1 << 6,  // p (no effect)
    OPT_VERBOSE = 1 << 7,      // v
    OPT_KEEP_OLD = 1 << 8,     // k
    OPT_CREATE = 1 << 9,       // c
    OPT_DEREFERENCE = 1 << 10, // h
    OPT_INCLUDE_FROM = 1 << 11, // T FILE
    OPT_EXCLUDE_FROM = 1 << 12, // X FILE
    OPT_GZIP = 1 << 13,        // z
    OPT_BZIP2 = 1 << 14,       // j (reading only)
    // Long names only: --exclude=PATTERN (15), --strip-components=N (16).
};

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
    "strip-components\0" "S";

// The index of the command-line word that text is or ends: an option's
// argument is a word of its own or the rest of the option's word ("-Cdir",
// "--directory=dir").
int word_index(char *const *words, const char *text)
{
    size_t text_length = strlen(text);
    for (int i = 1; words[i]; i++) {
        size_t length = strlen(words[i]);
        if (length >= text_length && words[i] + (length - text_length) == text)
            return i;
    }
    return 0;
}

// The names to store, each -C after the first among them where it stood on
// the command line (a null item, then the directory): each applies to the
// names after it, and to the names of the -T files after it. Names before
// the second -C are taken from the first, as when there is only one.
void add_names_and_directories(llist **names, char **operands, char *const *words, const llist *directories,
                               llist *name_files)
{
    for (;;) {
        int at = *operands ? word_index(words, *operands) : INT32_MAX;
        int file_at = name_files ? word_index(words, static_cast<char *>(name_files->item)) : INT32_MAX;
        int next = file_at < at ? file_at : at;
        for (; directories && word_index(words, directories->item) < next; directories = directories->next) {
            llist_add_to_end(names, nullptr);
            llist_add_to_end(names, directories->item);
        }
        if (next == INT32_MAX)
            return;
        if (file_at < at) {
            llist *file = nullptr;
            llist_add_to(&file, llist_pop(&name_files));
            for (llist *lines = read_name_list_files(file); lines;)
                llist_add_to_end(names, llist_pop(&lines));
        } else {
            llist_add_to_end(names, *operands++);
        }
    }
}

bool has_names(const llist *names)
{
    for (; names; names = names->next) {
        if (!names->item)
            names = names->next; // the directory after the mark
        else
            return true;
    }
    return false;
}

// One trailing '/' goes, unless it is the whole name.
void cut_trailing_slash(char *name)
{
    char *slash = last_char_is(name, '/');
    if (slash && slash != name)
        *slash = '\0';
}

// An include entry is found when it selected at least one accepted member, as
// the filter matches it: "dir" selects "dir/file" though no member is "dir"
// itself, and "d/*.txt" selects "d/a.txt". A whole-name match counts as well.
bool entry_selected_any(char *pattern, const llist *names)
{
    llist entry{nullptr, pattern};
    for (; names; names = names->next) {
        if (fnmatch(pattern, names->item, 0) == 0 || find_list_entry2(&entry, names->item))
            return true;
    }
    return false;
}

// The run's archive handle and its list of -C directories. They last as long
// as the process and are never freed; they stay reachable from here until
// the end.
[[gnu::used]] archive_handle *run_handle;
[[gnu::used]] llist *run_directories;

} // namespace

llist *read_name_list_files(llist *files)
{
    llist *names = nullptr;
    while (char *file = static_cast<char *>(llist_pop(&files))) {
        FILE *stream = xfopen_stdin(file);
        while (char *line = xmalloc_fgetline(stream)) {
            cut_trailing_slash(line);
            llist_add_to(&names, line);
        }
        if (stream != stdin)
            fclose(stream);
    }
    return names;
}

int run_tar(int argc, char **argv)
{
    archive_handle *handle = run_handle = init_handle();
    handle->extract_flags = EXTRACT_RESTORE_MTIME | EXTRACT_MAKE_PARENTS | EXTRACT_REPLACE_OLD;
    if (getuid() != 0)
        handle->extract_flags |= EXTRACT_NO_CHMOD;

    llist *directories = nullptr;
    const char *archive_name = "-";
    llist *exclude_patterns = nullptr;
    int strip_components = 0;
    int listing_counter = 0;
    // The words as given: where each -C stood among the names.
    char **words = static_cast<char **>(xmalloc((argc + 1) * sizeof *words));
    memcpy(words, argv, (argc + 1) * sizeof *words);
    opt_complementary = "--:tt:vv:X::T::C::E::S+:c:t:x:c--tx:t--cx:x--ct";
    opt_long_options = tar_long_options;
    uint32_t options = getopt32(argv, "txC:f:OopvkchT:X:zj;E:S:", &directories, &archive_name, &handle->include_list,
                                &handle->exclude_list, &exclude_patterns, &strip_components, &listing_counter,
                                &listing_counter);
    run_directories = directories;
    bool creating = options & OPT_CREATE;

    if (listing_counter == 1)
        handle->on_header = header_list;
    else if (listing_counter >= 2)
        handle->on_header = header_verbose_list;
    if (options & OPT_EXTRACT) {
        handle->on_data = data_extract_all;
        handle->strip_components = static_cast<unsigned>(strip_components);
    }
    if (options & OPT_TO_STDOUT) {
        handle->on_data = data_extract_to_stdout;
        // The data owns standard output; -v names go beside it.
        listing_stream = stderr;
    }
    if (options & OPT_KEEP_OLD)
        handle->extract_flags &= ~EXTRACT_REPLACE_OLD;
    if (options & OPT_NO_OWNER)
        handle->extract_flags |= EXTRACT_NO_CHOWN;
    header_reader_fn read_header = (options & OPT_GZIP) ? get_header_tar_gz : get_header_tar;
    if (options & OPT_BZIP2) {
        // Refused before the archive is opened, so nothing is written.
        if (options & OPT_CREATE)
            sv_error_msg_and_die("can't create bzip2 archives: there is no bzip2 compressor");
        if (options & OPT_GZIP)
            sv_error_msg_and_die("conflicting compression options");
        read_header = get_header_tar_bz2;
    }

    // Both kinds of list file are read before the archive is opened and
    // before any change of directory; --exclude patterns join the lines of
    // the -X files.
    handle->exclude_list = read_name_list_files(handle->exclude_list);
    while (char *pattern = static_cast<char *>(llist_pop(&exclude_patterns)))
        llist_add_to(&handle->exclude_list, pattern);
    for (char **arg = argv + optind; *arg; arg++)
        cut_trailing_slash(*arg);
    // Creation takes the names from the directories of the -C before them;
    // listing and extraction have one directory, the last -C.
    const char *directory = nullptr;
    if (creating && directories) {
        directory = directories->item;
        llist *name_files = handle->include_list;
        handle->include_list = nullptr;
        add_names_and_directories(&handle->include_list, argv + optind, words, directories->next, name_files);
    } else {
        handle->include_list = read_name_list_files(handle->include_list);
        for (char **arg = argv + optind; *arg; arg++)
            llist_add_to_end(&handle->include_list, *arg);
        for (const llist *entry = directories; entry; entry = entry->next)
            directory = entry->item;
    }
    free(words);
    if (handle->include_list || handle->exclude_list)
        handle->name_filter = filter_accept_reject_list;

    if (creating && !has_names(handle->include_list))
        sv_error_msg_and_die("empty archive");
    if (strcmp(archive_name, "-") == 0) {
        // Archive bytes on a terminal are of no use and may upset it.
        if (creating && isatty(1))
            sv_error_msg_and_die("Refusing to write archive contents to terminal");
        handle->archive_fd = creating ? 1 : 0;
        handle->skip_bytes = seek_by_read;
    } else {
        handle->archive_fd = xopen_mode(archive_name, creating ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY, 0666);
        handle->archive_name = archive_name;
    }
    if (directory)
        xchdir(directory);

    if (creating)
        return write_tar_archive(handle->archive_fd, listing_counter, options & OPT_DEREFERENCE,
                                 handle->include_list, handle->exclude_list, options & OPT_GZIP);

    // The plain archive is read through the read-ahead from its first byte,
    // where a compressed one shows its signature; with -z or -j only the
    // decoder child reads the input.
    if (!(options & (OPT_GZIP | OPT_BZIP2))) {
        archive_read_ahead(handle);
        read_header = detect_header_reader(handle);
    }
    while (read_header(handle) == 0) {
    }
    archive_finish(handle);
    for (llist *entry = handle->include_list; entry; entry = entry->next) {
        if (find_list_entry(handle->exclude_list, entry->item) || find_list_entry(handle->matched_names, entry->item) ||
            entry_selected_any(entry->item, handle->matched_names))
            continue;
        sv_error_msg_and_die("%s: not found in archive", printable_name(entry->item, 0));
    }
    // Members that could not be created have had their warnings; the other
    // members were extracted all the same.
    if (handle->member_failed) {
        sv_error_msg("error exit delayed from previous errors");
        return 1;
    }
    return handle->input_failed ? 1 : 0;
}
