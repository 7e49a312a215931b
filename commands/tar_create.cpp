// Archive creation: walking the named files and storing each one as a tar
// member, with hard links, long names and the optional compressor.
#include "tar_create.h"

#include "archive.h"
#include "format.h"
#include "ids.h"
#include "messages.h"
#include "strutil.h"
#include "walk.h"
#include "xfuncs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The hard-link records are found by hash of device and inode, so a tree of
// many multiply-linked files costs no more per file than a small one.
uint32_t link_hash(uint64_t device, uint64_t inode)
{
    uint64_t key = (inode ^ (device * 0x9e3779b97f4a7c15ull)) * 0xff51afd7ed558ccdull;
    return static_cast<uint32_t>(key >> 32);
}

link_record *find_link_record(const archive_writer *writer, const struct stat *st)
{
    if (!writer->link_buckets)
        return nullptr;
    uint64_t device = static_cast<uint64_t>(st->st_dev), inode = static_cast<uint64_t>(st->st_ino);
    for (link_record *record = writer->link_buckets[link_hash(device, inode) & writer->link_mask]; record;
         record = record->next) {
        if (record->inode == inode && record->device == device)
            return record;
    }
    return nullptr;
}

void insert_link_record(archive_writer *writer, link_record *record)
{
    link_record **bucket = &writer->link_buckets[link_hash(record->device, record->inode) & writer->link_mask];
    record->next = *bucket;
    *bucket = record;
}

// Twice the buckets once there are as many records as buckets.
void grow_link_table(archive_writer *writer)
{
    uint32_t old_buckets = writer->link_buckets ? writer->link_mask + 1 : 0;
    if (writer->link_count < old_buckets || old_buckets >= (1u << 28))
        return;
    link_record **old = writer->link_buckets;
    uint32_t buckets = old_buckets ? old_buckets * 2 : 64;
    writer->link_buckets = static_cast<link_record **>(xmalloc_zeroed(size_t{buckets} * sizeof(link_record *)));
    writer->link_mask = buckets - 1;
    for (uint32_t i = 0; i < old_buckets; i++) {
        while (link_record *record = old[i]) {
            old[i] = record->next;
            insert_link_record(writer, record);
        }
    }
    free(old);
}

void add_link_record(archive_writer *writer, const struct stat *st, const char *name)
{
    grow_link_table(writer);
    size_t name_size = strlen(name) + 1;
    auto *record = static_cast<link_record *>(xmalloc(sizeof(link_record) + name_size));
    record->name = reinterpret_cast<char *>(record + 1);
    memcpy(record->name, name, name_size);
    record->device = st->st_dev;
    record->inode = st->st_ino;
    insert_link_record(writer, record);
    writer->link_count++;
}

bool field_is_full(const char *block, tar::field f)
{
    return block[f.offset + f.width - 1] != '\0';
}

void put_text(char *block, tar::field f, const char *text)
{
    strncpy(tar::at(block, f), text, f.width);
}

// Major and minor numbers of a 64-bit device number in the GNU C library's
// encoding.
uint32_t device_major(uint64_t device)
{
    return static_cast<uint32_t>(((device >> 8) & 0xfff) | ((device >> 32) & ~0xfffull));
}

uint32_t device_minor(uint64_t device)
{
    return static_cast<uint32_t>((device & 0xff) | ((device >> 12) & ~0xffull));
}

// Records the directory at its depth, below its ancestors; false when it is one
// of them (a symbolic link followed with -h, or a bind mount, leads back up).
bool enter_directory(archive_writer *writer, const struct stat *st, int depth)
{
    directory_id id{static_cast<uint64_t>(st->st_dev), static_cast<uint64_t>(st->st_ino)};
    for (int level = 0; level < depth && level < writer->open_directories_room; level++) {
        if (writer->open_directories[level].device == id.device && writer->open_directories[level].inode == id.inode)
            return false;
    }
    if (depth >= writer->open_directories_room) {
        writer->open_directories_room = depth + 16;
        writer->open_directories = static_cast<directory_id *>(
            xrealloc(writer->open_directories, writer->open_directories_room * sizeof(directory_id)));
    }
    writer->open_directories[depth] = id;
    return true;
}

// Whether the walk may go on into the directory; a loop is reported and makes
// the run fail.
bool may_enter(archive_writer *writer, const char *path, const struct stat *st, int depth)
{
    if (enter_directory(writer, st, depth))
        return true;
    sv_error_msg("%s: file system loop detected", printable_name(path, 0));
    writer->failed = true;
    return false;
}

// The file's data, opened through the walk's directory descriptor (each
// call then looks up one name, not the whole path again): the descriptor,
// or -1 after a warning.
int open_member_data(archive_writer *writer, const char *path, const struct stat *st, const walk_location &at)
{
    // Non-blocking, so that a FIFO put in the file's place cannot hold the
    // run; and it must be the file examined, not a link (never followed: a
    // link there now is a change) or anything else put there since.
    int data_fd = openat(at.dir_fd, at.name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (data_fd < 0 && errno != ELOOP) {
        sv_perror_msg("can't open '%s'", printable_name(path, 0));
        return -1;
    }
    struct stat opened;
    if (data_fd < 0 || fstat(data_fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st->st_dev ||
        opened.st_ino != st->st_ino) {
        if (data_fd >= 0)
            close(data_fd);
        if (!(tar_silenced_warnings & TAR_WARN_FILE_CHANGED))
            sv_error_msg("%s: file changed as we read it", printable_name(path, 0));
        writer->failed = true;
        return -1;
    }
    return data_fd;
}

// An owner's id and name: the file's, or the override's.
void put_owner(char *block, tar::field id_field, tar::field name_field, uint32_t id, const char *name,
               const tar_id_override *override, bool numeric)
{
    if (override && override->set) {
        id = override->id;
        name = override->name;
    }
    write_tar_number(block, id_field, id);
    if (!numeric)
        safe_strncpy(tar::at(block, name_field), name, name_field.width);
}

void fill_common_fields(char *block, const char *name, const struct stat *st, const tar_options *options)
{
    put_text(block, tar::NAME, name);
    write_tar_number(block, tar::MODE, st->st_mode & 07777);
    format_octal_field(tar::at(block, tar::SIZE), tar::SIZE.width, 0);
    write_tar_number(block, tar::MTIME, options && options->mtime_set ? options->mtime : st->st_mtime);
    bool numeric = options && options->numeric_owner;
    // A name is looked up only when it goes into the header.
    bool own_user = !(options && options->owner.set) && !numeric;
    bool own_group = !(options && options->group.set) && !numeric;
    put_owner(block, tar::UID, tar::UNAME, st->st_uid, own_user ? get_cached_username(st->st_uid) : "",
              options ? &options->owner : nullptr, numeric);
    put_owner(block, tar::GID, tar::GNAME, st->st_gid, own_group ? get_cached_groupname(st->st_gid) : "",
              options ? &options->group : nullptr, numeric);
}

// The long line of -vv, as the listing of the archive shows the member.
void list_stored(const archive_writer *writer, const char *block, const char *name, bool is_directory,
                 const char *link_target)
{
    file_header member{};
    member.name = is_directory ? concat_path_file(name, "") : const_cast<char *>(name);
    member.link_to = const_cast<char *>(link_target);
    member.mode = static_cast<uint32_t>(parse_tar_number(tar::at(block, tar::MODE), tar::MODE.width));
    member.uid = static_cast<uint32_t>(parse_tar_number(tar::at(block, tar::UID), tar::UID.width));
    member.gid = static_cast<uint32_t>(parse_tar_number(tar::at(block, tar::GID), tar::GID.width));
    member.size = parse_tar_number(tar::at(block, tar::SIZE), tar::SIZE.width);
    member.mtime = parse_tar_number(tar::at(block, tar::MTIME), tar::MTIME.width);
    constexpr struct {
        char flag;
        uint32_t type;
    } types[] = {{tar::REGULAR, S_IFREG}, {tar::HARD_LINK, S_IFREG}, {tar::SYMLINK, S_IFLNK},
                 {tar::CHAR_DEVICE, S_IFCHR}, {tar::BLOCK_DEVICE, S_IFBLK}, {tar::DIRECTORY, S_IFDIR},
                 {tar::FIFO, S_IFIFO}};
    for (const auto &t : types) {
        if (*tar::at(block, tar::TYPEFLAG) == t.flag)
            member.mode |= t.type;
    }
    FILE *saved = listing_stream;
    listing_stream = writer->out_fd == 1 ? stderr : stdout;
    header_verbose_list(&member);
    listing_stream = saved;
    if (is_directory)
        free(member.name);
}

// The type flag and the fields of the file's kind, with the "K" record of a
// long link target written first; false after a warning. A symbolic link's
// target is left in *target, to be freed.
bool fill_kind_fields(archive_writer *writer, char *block, const char *path, const struct stat *st,
                      const walk_location &at, char **target_out)
{
    char *typeflag = tar::at(block, tar::TYPEFLAG);
    if (writer->current_link) {
        *typeflag = tar::HARD_LINK;
        put_text(block, tar::LINKNAME, writer->current_link->name);
        if (field_is_full(block, tar::LINKNAME))
            write_long_name_record(writer->out_fd, tar::LONG_LINK, writer->current_link->name, false);
    } else if (S_ISLNK(st->st_mode)) {
        char *target = xmalloc_readlinkat_or_warn(at.dir_fd, at.name, path);
        if (!target)
            return false;
        *typeflag = tar::SYMLINK;
        put_text(block, tar::LINKNAME, target);
        if (field_is_full(block, tar::LINKNAME))
            write_long_name_record(writer->out_fd, tar::LONG_LINK, target, false);
        *target_out = target;
    } else if (S_ISDIR(st->st_mode)) {
        *typeflag = tar::DIRECTORY;
        if (!field_is_full(block, tar::NAME))
            tar::at(block, tar::NAME)[strlen(tar::at(block, tar::NAME))] = '/';
    } else if (S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode)) {
        *typeflag = S_ISCHR(st->st_mode) ? tar::CHAR_DEVICE : tar::BLOCK_DEVICE;
        write_tar_number(block, tar::DEVMAJOR, device_major(st->st_rdev));
        write_tar_number(block, tar::DEVMINOR, device_minor(st->st_rdev));
    } else if (S_ISFIFO(st->st_mode)) {
        *typeflag = tar::FIFO;
    } else if (S_ISREG(st->st_mode)) {
        *typeflag = tar::REGULAR;
        write_tar_number(block, tar::SIZE, st->st_size);
    } else {
        sv_error_msg("%s: unknown file type", printable_name(path, 0));
        return false;
    }
    return true;
}

// What is passed over before anything is written: 1 for a file left out
// (the walk still enters a directory with no member name), 2 for one not to
// enter, 0 to store the file.
int pass_over(archive_writer *writer, const char *path, const char *name, const struct stat *st, int depth)
{
    bool is_directory = S_ISDIR(st->st_mode);
    if (!name[0])
        return !is_directory || may_enter(writer, path, st, depth) ? 1 : 2;
    if (S_ISSOCK(st->st_mode)) {
        if (!(tar_silenced_warnings & TAR_WARN_FILE_IGNORED))
            sv_error_msg("%s: socket ignored", printable_name(path, 0));
        return 1;
    }
    if (st->st_dev == writer->archive_stat.st_dev && st->st_ino == writer->archive_stat.st_ino) {
        if (!(tar_silenced_warnings & TAR_WARN_IGNORE_ARCHIVE))
            sv_error_msg("%s: file is the archive; skipping", printable_name(path, 0));
        return 1;
    }
    if (writer->names && select_excludes(writer->names, name))
        return 2;
    if (is_directory && !may_enter(writer, path, st, depth))
        return 2;
    return 0;
}

// Where the member names of the entries below the current starting path
// begin in their paths, once known. The walk makes those paths from the
// starting path, a '/' and names that hold no '/' and are never "." or "..",
// so a "/../", "../" or '/' that leading-part removal takes away lies within
// the starting path and its '/', and every path below it loses the same
// number of bytes: the scan of one serves all, however long the paths grow.
size_t below_name_offset;
bool below_name_known;

const char *member_name(const char *path, int depth)
{
    if (depth == 0) {
        below_name_known = false;
        return strip_unsafe_prefix(path);
    }
    if (!below_name_known) {
        below_name_offset = static_cast<size_t>(strip_unsafe_prefix(path) - path);
        below_name_known = true;
    }
    return path + below_name_offset;
}

} // namespace

int archive_one_file(const char *path, struct stat *st, void *user_data, int depth, const walk_location &at)
{
    auto *writer = static_cast<archive_writer *>(user_data);
    if (depth == 0)
        writer->top_device = st->st_dev;
    const char *name = member_name(path, depth);
    // A directory whose contents have been stored, with --remove-files (a
    // directory with no member name was not stored).
    if (at.leaving)
        return name[0] ? remove_stored_file(writer, path, st, at) : 1;
    if (int verdict = pass_over(writer, path, name, st, depth))
        return verdict;

    bool is_directory = S_ISDIR(st->st_mode);
    bool is_multiply_linked = !is_directory && st->st_nlink > 1;
    writer->current_link = is_multiply_linked ? find_link_record(writer, st) : nullptr;
    // The walk may hand the file over open already.
    int data_fd = -1;
    if (S_ISREG(st->st_mode) && !writer->current_link) {
        data_fd = at.file_fd >= 0 ? at.file_fd : open_member_data(writer, path, st, at);
        if (data_fd < 0)
            return 0;
    }
    char block[tar::BLOCK_SIZE] = {};
    fill_common_fields(block, name, st, writer->options);
    char *link_target = nullptr;
    if (!fill_kind_fields(writer, block, path, st, at, &link_target))
        return 0;

    // Only a file that really goes into the archive may be the target of
    // later hard links.
    if (is_multiply_linked && !writer->current_link)
        add_link_record(writer, st, name);

    if (field_is_full(block, tar::NAME))
        write_long_name_record(writer->out_fd, tar::LONG_NAME, name, is_directory);
    seal_and_write_header(writer->out_fd, block);

    if (writer->verbose >= 2) {
        list_stored(writer, block, name, is_directory,
                    writer->current_link ? writer->current_link->name : link_target);
    } else if (writer->verbose) {
        // With the archive on standard output the names go to standard error.
        FILE *listing = writer->out_fd == 1 ? stderr : stdout;
        sv_fprintf(listing, "%s%s\n", printable_name(name, 0), is_directory ? "/" : "");
    }
    free(link_target);
    // With --one-file-system a directory of another file system is stored,
    // not entered.
    if (is_directory && depth > 0 && writer->options && writer->options->one_file_system &&
        static_cast<uint64_t>(st->st_dev) != writer->top_device)
        return 2;
    if (data_fd >= 0) {
        // A file that changed size is stored at its header's size; the walk
        // goes on, and the run fails.
        bool as_stated = tar_output_file_data(writer->out_fd, data_fd, st->st_size, path);
        if (data_fd != at.file_fd)
            close(data_fd);
        write_tar_data_padding(writer->out_fd, st->st_size);
        if (!as_stated)
            return 0;
    }
    // A directory goes after its contents, unless they are not walked.
    if (writer->options && writer->options->remove_files && (!is_directory || writer->options->no_recursion))
        return remove_stored_file(writer, path, st, at);
    return 1;
}

namespace {

// The writer of the run. Its hard-link records and list of open directories
// last as long as the process and are never freed; they stay reachable from
// here until the end.
archive_writer run_writer;

// The compressor's outcome: false when it failed or its status cannot be
// had (it has not been seen to succeed).
bool compressor_succeeded(pid_t compressor)
{
    int status;
    if (safe_waitpid(compressor, &status, 0) == -1) {
        sv_simple_perror_msg("waitpid");
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int write_tar_archive(int out_fd, tar_options &options)
{
    archive_writer &writer = run_writer;
    writer = archive_writer{};
    writer.out_fd = out_fd;
    writer.verbose = options.listing_counter;
    writer.names = &options.names;
    writer.options = &options;
    xfstat(out_fd, &writer.archive_stat, "can't stat tar file");
    pid_t compressor = start_archive_compressor(out_fd, options);
    tar_output_begin(out_fd);

    int error = 0;
    unsigned flags = (options.no_recursion ? 0u : unsigned{WALK_RECURSE}) |
                     (options.dereference ? unsigned{WALK_FOLLOW_LINKS} : 0u) |
                     (options.sort_by_name ? unsigned{WALK_SORTED} : 0u) |
                     (options.remove_files ? unsigned{WALK_DIR_LEAVE} : 0u) | unsigned{WALK_OPEN_FILES};
    name_selection &names = options.names;
    for (uint32_t i = 0; i < names.name_count; i++) {
        // Each name from the directory of the -C before it.
        select_enter_directory(&names, names.names[i].directory);
        if (!recursive_action(names.names[i].name, flags, archive_one_file, archive_one_file, &writer, 0))
            error = 1;
    }
    // A -C after the last name stores nothing, yet must exist, as GNU has it.
    select_enter_directory(&names, names.directory_count);

    if (writer.failed)
        error = 1;
    tar_output_zeros(out_fd, 2 * tar::BLOCK_SIZE); // the two end blocks
    tar_output_end(out_fd);
    if (error)
        sv_error_msg("error exit delayed from previous errors");
    // Some file systems report a failed write only when the file is closed
    // (NFS on a full disk): the archive is complete only if that succeeds.
    if (close(out_fd) != 0) {
        sv_simple_perror_msg("close failed");
        error = 1;
    }
    if (compressor) {
        bool compressed = compressor_succeeded(compressor);
        end_archive_compressor(compressed);
        if (!compressed)
            error = 1;
    }
    return error;
}
