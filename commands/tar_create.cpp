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

#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

link_record *find_link_record(const archive_writer *writer, const struct stat *st)
{
    for (link_record *record = writer->link_list; record; record = record->next) {
        if (record->inode == static_cast<uint64_t>(st->st_ino) && record->device == static_cast<uint64_t>(st->st_dev))
            return record;
    }
    return nullptr;
}

void add_link_record(archive_writer *writer, const struct stat *st, const char *name)
{
    size_t name_size = strlen(name) + 1;
    auto *record = static_cast<link_record *>(xmalloc(sizeof(link_record) + name_size));
    record->name = reinterpret_cast<char *>(record + 1);
    memcpy(record->name, name, name_size);
    record->device = st->st_dev;
    record->inode = st->st_ino;
    record->next = writer->link_list;
    writer->link_list = record;
}

// A pattern matches when it matches the name from any component start; a
// pattern beginning with '/' is anchored and matched once, without its leading
// slashes, against the member name (which never begins with '/').
bool is_excluded(const llist *exclude_list, const char *name)
{
    for (const llist *entry = exclude_list; entry; entry = entry->next) {
        const char *pattern = entry->item;
        if (pattern[0] == '/') {
            while (*pattern == '/')
                pattern++;
            if (fnmatch(pattern, name, FNM_PATHNAME | FNM_LEADING_DIR) == 0)
                return true;
            continue;
        }
        for (const char *start = name; *start;) {
            if (*start == '/') {
                start++;
                continue;
            }
            if (fnmatch(pattern, start, FNM_PATHNAME | FNM_LEADING_DIR) == 0)
                return true;
            const char *slash = strchr(start, '/');
            if (!slash)
                break;
            start = slash + 1;
        }
    }
    return false;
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

} // namespace

int archive_one_file(const char *path, struct stat *st, void *user_data, int depth, const walk_location &at)
{
    auto *writer = static_cast<archive_writer *>(user_data);

    const char *name = strip_unsafe_prefix(path);
    bool is_directory = S_ISDIR(st->st_mode);
    if (!name[0])
        return !is_directory || may_enter(writer, path, st, depth) ? 1 : 2;
    if (S_ISSOCK(st->st_mode)) {
        sv_error_msg("%s: socket ignored", printable_name(path, 0));
        return 1;
    }
    writer->current_link = nullptr;
    bool is_multiply_linked = !is_directory && st->st_nlink > 1;
    if (is_multiply_linked)
        writer->current_link = find_link_record(writer, st);
    if (st->st_dev == writer->archive_stat.st_dev && st->st_ino == writer->archive_stat.st_ino) {
        sv_error_msg("%s: file is the archive; skipping", printable_name(path, 0));
        return 1;
    }
    if (is_excluded(writer->exclude_list, name))
        return 2;
    if (is_directory && !may_enter(writer, path, st, depth))
        return 2;

    // The entry is reached through the walk's directory descriptor: each call
    // then looks up one name, not the whole path again.
    int data_fd = -1;
    if (S_ISREG(st->st_mode) && !writer->current_link) {
        // Non-blocking, so that a FIFO put in the file's place cannot hold
        // the run; and it must be the file examined, not a link or anything
        // else put there since.
        data_fd = openat(at.dir_fd, at.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (data_fd < 0) {
            sv_perror_msg("can't open '%s'", printable_name(path, 0));
            return 0;
        }
        struct stat opened;
        if (fstat(data_fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st->st_dev ||
            opened.st_ino != st->st_ino) {
            close(data_fd);
            sv_error_msg("%s: file changed as we read it", printable_name(path, 0));
            writer->failed = true;
            return 0;
        }
    }
    char block[tar::BLOCK_SIZE] = {};
    put_text(block, tar::NAME, name);
    write_tar_number(block, tar::MODE, st->st_mode & 07777);
    write_tar_number(block, tar::UID, st->st_uid);
    write_tar_number(block, tar::GID, st->st_gid);
    format_octal_field(tar::at(block, tar::SIZE), tar::SIZE.width, 0);
    write_tar_number(block, tar::MTIME, st->st_mtime);
    safe_strncpy(tar::at(block, tar::UNAME), get_cached_username(st->st_uid), tar::UNAME.width);
    safe_strncpy(tar::at(block, tar::GNAME), get_cached_groupname(st->st_gid), tar::GNAME.width);

    char *typeflag = tar::at(block, tar::TYPEFLAG);
    if (writer->current_link) {
        *typeflag = tar::HARD_LINK;
        put_text(block, tar::LINKNAME, writer->current_link->name);
        if (field_is_full(block, tar::LINKNAME))
            write_long_name_record(writer->out_fd, tar::LONG_LINK, writer->current_link->name, false);
    } else if (S_ISLNK(st->st_mode)) {
        char *target = xmalloc_readlinkat_or_warn(at.dir_fd, at.name, path);
        if (!target)
            return 0;
        *typeflag = tar::SYMLINK;
        put_text(block, tar::LINKNAME, target);
        if (field_is_full(block, tar::LINKNAME))
            write_long_name_record(writer->out_fd, tar::LONG_LINK, target, false);
        free(target);
    } else if (is_directory) {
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
        return 0;
    }

    // Only a file that really goes into the archive may be the target of
    // later hard links.
    if (is_multiply_linked && !writer->current_link)
        add_link_record(writer, st, name);

    if (field_is_full(block, tar::NAME))
        write_long_name_record(writer->out_fd, tar::LONG_NAME, name, is_directory);
    seal_and_write_header(writer->out_fd, block);

    if (writer->verbose) {
        // With the archive on standard output the names go to standard error.
        FILE *listing = writer->out_fd == 1 ? stderr : stdout;
        sv_fprintf(listing, "%s%s\n", printable_name(name, 0), is_directory ? "/" : "");
    }
    if (data_fd >= 0) {
        // A file that changed size is stored at its header's size; the walk
        // goes on, and the run fails.
        bool as_stated = tar_output_file_data(writer->out_fd, data_fd, st->st_size, path);
        close(data_fd);
        write_tar_data_padding(writer->out_fd, st->st_size);
        if (!as_stated)
            return 0;
    }
    return 1;
}

namespace {
// The writer of the run. Its hard-link records and list of open directories
// last as long as the process and are never freed; they stay reachable from
// here until the end.
archive_writer run_writer;
} // namespace

int write_tar_archive(int out_fd, int verbose, bool follow_links, llist *include_list, llist *exclude_list,
                      bool gzip)
{
    archive_writer &writer = run_writer;
    writer = archive_writer{};
    writer.out_fd = out_fd;
    writer.verbose = verbose;
    writer.exclude_list = exclude_list;
    xfstat(out_fd, &writer.archive_stat, "can't stat tar file");
    pid_t compressor = gzip ? start_gzip_compressor(out_fd) : 0;
    tar_output_begin(out_fd);

    int error = 0;
    unsigned flags = WALK_RECURSE | (follow_links ? unsigned{WALK_FOLLOW_LINKS} : 0u);
    for (llist *entry = include_list; entry; entry = entry->next) {
        // A later -C: the names after it are taken from its directory.
        if (!entry->item) {
            entry = entry->next;
            xchdir(entry->item);
            continue;
        }
        if (!recursive_action(entry->item, flags, archive_one_file, archive_one_file, &writer, 0))
            error = 1;
    }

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
        // A compressor whose status cannot be had has not been seen to succeed.
        int status;
        if (safe_waitpid(compressor, &status, 0) == -1) {
            sv_simple_perror_msg("waitpid");
            error = 1;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            error = 1;
        }
    }
    return error;
}
