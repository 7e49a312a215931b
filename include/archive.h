/* The archive engine: one handle reads an archive member by member and runs
 * each member through a name filter, a header action and a data action, with
 * a replaceable way of skipping input. The tar header reader and extraction
 * to disk fill these slots. */
#pragma once

#include "llist.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

struct sparse_map;

/* One member's description, reused for every member of the archive. */
struct file_header {
    char *name;      /* owned; cleaned of unsafe leading parts */
    char *link_to;   /* owned or null: hard or symbolic link target */
    int64_t size;    /* bytes of data after the header */
    uint32_t uid;
    uint32_t gid;
    uint32_t mode;   /* file type bits and the 12 permission bits */
    int64_t mtime;   /* seconds since 1970-01-01 UTC, before 1970 and after 2038 too */
    uint64_t device; /* device members, as composed by sv_makedev */
    /* Owned or null: the data parts of a sparse member, whose size bytes of
     * data expand to a file of sparse->real_size bytes. */
    sparse_map *sparse;
    /* A typeflag this reader does not know: the member is a regular file,
     * and extraction says so. 0 for every known kind. */
    char unknown_kind;
};

/* What extraction restores and how it treats existing entries. */
enum : uint32_t {
    EXTRACT_RESTORE_MTIME = 0x001,
    EXTRACT_MAKE_PARENTS = 0x002,
    EXTRACT_REPLACE_OLD = 0x004,
    EXTRACT_QUIET = 0x008,
    EXTRACT_KEEP_NEWER = 0x010,
    EXTRACT_NO_CHOWN = 0x020,
    EXTRACT_NO_CHMOD = 0x040,
    EXTRACT_TRUNCATE = 0x100,
    EXTRACT_SKIP_OLD = 0x200, /* an existing entry is left as it is, and its member passed over */
    EXTRACT_SAY_SKIPPED = 0x400, /* with EXTRACT_SKIP_OLD: each entry left is named on standard error */
    EXTRACT_KEEP_OLD_DIRECTORIES = 0x800, /* an existing directory keeps its attributes */
};

struct archive_handle;
struct deferred_directory;
struct deferred_link;
struct name_selection;
struct pax_header;
struct read_ahead;

/* The four replaceable slots. A name filter returns 0 to accept the current
 * member. A data action consumes exactly the member's size bytes of data. */
using name_filter_fn = int (*)(archive_handle *handle);
using header_action_fn = void (*)(const file_header *member);
using data_action_fn = void (*)(archive_handle *handle);
using skip_fn = void (*)(int fd, int64_t count);

/* A header reader reads one member (or one record preparing the next) and
 * runs it through the pipeline: 0, or 1 when the archive has ended. */
using header_reader_fn = int (*)(archive_handle *handle);

struct archive_handle {
    uint32_t extract_flags;
    int archive_fd;
    name_filter_fn name_filter;
    llist *include_list;
    llist *exclude_list;
    llist *matched_names; /* accepted names, newest first, while a list is in use */
    /* The names and patterns of a command's own name filter, or null. */
    name_selection *selection;
    file_header *member;
    header_action_fn on_header;
    data_action_fn on_data;
    skip_fn skip_bytes;
    int64_t position;     /* bytes of the (decompressed) archive stream consumed */
    uint8_t zero_block_pending;
    char *pending_long_name;
    char *pending_long_link;
    /* Values of the extended headers read since the last member. */
    pax_header *pending_pax;
    /* Values of the last global extended header, for every later member. */
    pax_header *global_pax;
    /* The data of the extended header being parsed, owned here while it is. */
    char *record_data;
    /* The archive as the user named it, for messages about what the input
     * is; null when it has no name. */
    const char *archive_name;
    /* The decoder process the input comes from, or 0, and what the input is
     * when the decoder gives nothing ("xz-compressed archive"), or null. */
    pid_t decoder;
    const char *input_kind;
    /* The read-ahead of archive_fd (see archive_read_ahead), or null. */
    read_ahead *input;
    /* The program get_header_tar_program runs as "PROG -d" (-I, -J), or null
     * for the one of the format the input shows. */
    const char *input_program;
    /* Symbolic links extraction holds back until archive_finish, newest
     * first. */
    deferred_link *deferred_links;
    /* Attributes of the directories extraction made or met, newest first,
     * applied by archive_finish. */
    deferred_directory *deferred_directories;
    /* A member extraction could not create (a link, node or directory after
     * its warning): the command ends with status 1. */
    uint8_t member_failed;
    /* Set when the input's decoder process failed: the run's status is 1. */
    uint8_t input_failed;
    /* Leading components the data action does not see of each accepted
     * member's name and hard-link target (see strip_member_components); a
     * member without more is neither listed nor given to it. */
    unsigned strip_components;
};

/* The archive engine's process-wide state; everything else a run reads or
 * changes is in its handle (and the input read-ahead it owns is the runtime
 * library's one state for reading, sv_input_read_ahead).
 * - listing_stream: where the header actions print, standard output while it
 *   is null; a command that sends member data to standard output points it
 *   to standard error, so the listing stays out of the data.
 * - unsafe_prefix_warned: whether the removal warning of strip_unsafe_prefix
 *   has been given (shared by reader and writer, once per process). */
extern FILE *listing_stream;
extern bool unsafe_prefix_warned;

/* A zero-filled handle accepting everything, listing nothing, skipping data
 * by seeking. Out of memory ends the process. */
archive_handle *init_handle();

/* From here on archive_fd is read through the handle's read-ahead, emptied
 * (and allocated on first use), which becomes the runtime library's input
 * read-ahead. */
void archive_read_ahead(archive_handle *handle);

/* Runs the member the header reader has just filled through filter, header
 * action and data action, then releases or keeps its name. */
void run_member_pipeline(archive_handle *handle);

/* Called once after the header reader has reported the end of the archive:
 * completes what the data action held back (the symbolic links, then the
 * directory attributes of data_extract_all). Harmless for every other data
 * action. */
void archive_finish(archive_handle *handle);

/* Filters and pattern lookups. */
int filter_accept_all(archive_handle *handle);
int filter_accept_reject_list(archive_handle *handle);
/* First entry whose pattern matches the whole name (fnmatch, no flags). */
llist *find_list_entry(llist *list, const char *name);
/* First entry whose pattern matches as many leading components of the name as
 * the pattern has. */
llist *find_list_entry2(llist *list, const char *name);

/* Header actions. They print to listing_stream (below). */
void header_skip(const file_header *member);
void header_list(const file_header *member);
void header_verbose_list(const file_header *member);

/* Data actions. */
void data_skip(archive_handle *handle);
void data_extract_to_stdout(archive_handle *handle);
void data_extract_all(archive_handle *handle);

/* Skipping input. */
void seek_by_jump(int fd, int64_t count);
void seek_by_read(int fd, int64_t count);

/* Compressed input: a transformer decodes input_fd into output_fd (negative
 * on failure), given the context open_transformer was given; with
 * open_transformer, reading fd yields its output from a child process, whose
 * id is returned. close_transformer closes fd and waits for the child: 0, or
 * -1 when it failed (a child ended by SIGPIPE after the reader stopped has
 * not failed). */
using transformer_fn = int (*)(int input_fd, int output_fd, const void *context);
pid_t open_transformer(int fd, transformer_fn transformer, const void *context = nullptr);
int close_transformer(int fd, pid_t pid);
int gunzip_transformer(int input_fd, int output_fd, const void *unused);
int bunzip2_transformer(int input_fd, int output_fd, const void *unused);
/* Runs the program named by context as "PROG -d", fed with the input
 * (what the read-ahead holds of it included), writing into output_fd; the
 * program's status is the result. */
int program_transformer(int input_fd, int output_fd, const void *program);
/* The header readers of gzip- and bzip2-compressed tar archives: each checks
 * its signature, reads the whole archive through a decompressor child and
 * returns 1. */
int get_header_tar_gz(archive_handle *handle);
int get_header_tar_bz2(archive_handle *handle);
/* The header reader of archives a program decodes: input_program, or
 * else the program of the compressed format the first bytes show (xz, zstd,
 * lzip, compress). A program that cannot be run is named, and the archive
 * said to be what it is. Returns 1. */
int get_header_tar_program(archive_handle *handle);
/* Reads the whole archive through a decoder child running transformer with
 * context, and returns 1. */
int read_decoded(archive_handle *handle, transformer_fn transformer, const void *context);
/* With the archive read through the handle's read-ahead: the header reader
 * its first bytes call for (a gzip or bzip2 signature, else the plain tar
 * reader), those bytes left in place for it. */
header_reader_fn detect_header_reader(archive_handle *handle);
/* What kind of compressed stream count bytes begin ("xz-compressed
 * archive"), or null when they begin none this system knows. */
const char *compressed_format_name(const unsigned char *bytes, size_t count);
/* The program that decodes it ("xz"), or null for none or one decoded here. */
const char *compressed_format_program(const unsigned char *bytes, size_t count);

/* The tar reader. */
int get_header_tar(archive_handle *handle);
int64_t parse_tar_number(const char *field, unsigned width);
/* The same, false where parse_tar_number would end the run. */
bool parse_tar_number_checked(const char *field, unsigned width, int64_t *value);
/* Pointer into name at the first character kept after leading '/', "../"
 * and everything up to a "/../" are removed; warns once per process. */
const char *strip_unsafe_prefix(const char *name);
/* Rewrites a relative path in place into its one spelling: repeated '/', "."
 * components and a trailing '/' go, ".." takes back the component before it.
 * A path that would leave its starting point becomes empty. Returns the new
 * length. */
size_t normalise_member_path(char *path);
/* A new string: the path less its first count components, counted as they
 * stand ("." too; a path with a ".." first gets its one spelling), the rest
 * in its one spelling; null when nothing is left. */
char *strip_member_components(const char *path, unsigned count);
