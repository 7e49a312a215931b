// Fuzz target: extraction to disk. Each input is an archive extracted with
// data_extract_all into a fresh directory "x"; the target aborts when
// anything outside x was created or changed.
//
// Beside x stands a sentinel directory holding a file, a directory and a
// symbolic link to the file, which archives reach as "../sentinel/...". The
// lstat and stat results of all four (owner, mode, size, link count,
// modification and change times to the nanosecond) are compared before and after
// each input, and the parent and the sentinel directory must hold exactly
// the entries they held before.
//
// x itself starts with one entry: a link "pl" to a directory "linked" beside
// it, as a destination may hold links to directories (/bin to /usr/bin).
// Members below pl go into linked, which is allowed; what may not happen is
// that linked itself gets a member's owner, mode or time, whatever spelling
// the member uses for pl ("pl/", "pl//.", "./pl/"). Its owner and mode are
// compared, and its modification time may only grow.
//
// The input's length picks the extraction
// flags, the leading components stripped from names (none, one or two) and
// whether the run moves between two directories as tar's -C per name does
// (x itself and x/sub, chosen by the first byte of each member's name; what
// is held back must then be completed where it was made),
// and every block that carries the ustar magic gets its checksum
// filled in, so that mutations reach extraction instead of the checksum test
// (which the header target covers). Fatal errors jump back here through
// sv_die_jump, after the cleanup hooks have removed a file cut short and
// completed the pending links and directory attributes.
#include "applets.h"
#include "archive.h"
#include "handle_release.h"
#include "name_selection.h"
#include "messages.h"
#include "tar_format.h"

#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t tar_flags = EXTRACT_RESTORE_MTIME | EXTRACT_MAKE_PARENTS | EXTRACT_REPLACE_OLD;

// The ways tar and the other users of the engine extract.
constexpr uint32_t flag_variants[] = {
    tar_flags,
    tar_flags & ~EXTRACT_REPLACE_OLD,                        // tar -k
    tar_flags | EXTRACT_NO_CHMOD | EXTRACT_NO_CHOWN,         // an ordinary user, tar -o
    EXTRACT_MAKE_PARENTS | EXTRACT_KEEP_NEWER | EXTRACT_QUIET,
    EXTRACT_RESTORE_MTIME | EXTRACT_TRUNCATE | EXTRACT_MAKE_PARENTS,
};

const char *const sentinel_paths[] = {"sentinel", "sentinel/file", "sentinel/dir", "sentinel/link"};

// Owner, mode and kind of the linked directory.
std::string identity_of(const struct stat &st)
{
    return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_gid);
}

struct setting {
    std::string base;  // the directory holding x and the sentinel
    int base_fd = -1;
    int start_fd = -1; // the working directory the target was started in
    int archive_fd = -1;
    std::string state; // the outside as it must stay
};

void fail(const char *what)
{
    fprintf(stderr, "tar_extract_fuzz: %s\n", what);
    abort();
}

void remove_tree(int dir_fd, const char *name);

std::string describe_stat(const struct stat &st)
{
    char line[256];
    // No access time: listing a directory may change it, and whatever sets
    // times sets the modification time too. Any change of owner, mode or
    // links changes the change time.
    snprintf(line, sizeof line, "%llu %llu %o %u %u %lld %lu %lld.%09ld %lld.%09ld",
             static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
             static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
             static_cast<long long>(st.st_size), static_cast<unsigned long>(st.st_nlink),
             static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec),
             st.st_ctim.tv_nsec);
    return line;
}

// The names in the directory open at fd, but "." and ".."; fd stays open.
std::vector<std::string> names_in(int fd)
{
    int own = dup(fd);
    DIR *dir = own < 0 ? nullptr : fdopendir(own);
    if (!dir)
        fail("cannot read a directory");
    std::vector<std::string> names;
    while (struct dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

// Removes everything in the directory open at fd, and closes fd.
void remove_entries(int fd)
{
    for (const std::string &name : names_in(fd))
        remove_tree(fd, name.c_str());
    close(fd);
}

std::string entries_of(int dir_fd, const char *path)
{
    int fd = openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string(path) + ": gone\n";
    std::vector<std::string> names = names_in(fd);
    close(fd);
    std::string text = std::string(path) + ":";
    // Sorted, so the order readdir happens to give does not matter.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        text += " " + name;
    return text + "\n";
}

std::string outside_state(int base_fd)
{
    std::string state;
    for (const char *path : sentinel_paths) {
        struct stat st;
        state += path;
        state += fstatat(base_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 ? " l " + describe_stat(st) : " l gone";
        state += fstatat(base_fd, path, &st, 0) == 0 ? " s " + describe_stat(st) : " s gone";
        state += "\n";
    }
    struct stat st;
    if (fstat(base_fd, &st) == 0) {
        // Its times change as x comes and goes; its owner and mode may not.
        state += "base " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                 std::to_string(st.st_gid) + "\n";
    }
    return state + entries_of(base_fd, ".") + entries_of(base_fd, "sentinel") + entries_of(base_fd, "sentinel/dir");
}

// Empties the linked directory after an input.
void empty_linked(int base_fd)
{
    int fd = openat(base_fd, "linked", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail("linked is gone");
    remove_entries(fd);
}

// Removes name below dir_fd with all it holds, following no link.
void remove_tree(int dir_fd, const char *name)
{
    if (unlinkat(dir_fd, name, 0) == 0)
        return;
    if (errno != EISDIR)
        fail("cannot remove an entry");
    // Directories extracted without rights for their owner are opened up
    // first (needed when not run as root).
    fchmodat(dir_fd, name, 0700, 0);
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open a directory to remove");
    remove_entries(fd);
    if (unlinkat(dir_fd, name, AT_REMOVEDIR) != 0)
        fail("cannot remove a directory");
}

setting &prepared()
{
    static setting s = [] {
        setting made;
        lsv_prepare("tar");
        const char *tmp = getenv("TMPDIR");
        made.base = std::string(tmp && *tmp ? tmp : "/tmp") + "/strovek-extract-fuzz-XXXXXX";
        if (!mkdtemp(made.base.data()))
            fail("mkdtemp");
        made.base_fd = open(made.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        made.start_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (made.start_fd < 0)
            fail("cannot open the working directory");
        if (made.base_fd < 0 || mkdirat(made.base_fd, "sentinel", 0755) != 0 ||
            mkdirat(made.base_fd, "sentinel/dir", 0755) != 0 || mkdirat(made.base_fd, "linked", 0755) != 0)
            fail("cannot make the sentinel");
        int file = openat(made.base_fd, "sentinel/file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file < 0 || write(file, "keep", 4) != 4 || close(file) != 0 ||
            symlinkat("file", made.base_fd, "sentinel/link") != 0)
            fail("cannot make the sentinel");
        // Old times, so that any restored time shows.
        struct timespec times[2] = {{1000, 0}, {1000, 0}};
        for (const char *path : sentinel_paths)
            utimensat(made.base_fd, path, times, AT_SYMLINK_NOFOLLOW);
        FILE *archive = tmpfile();
        if (!archive)
            fail("tmpfile");
        made.archive_fd = fileno(archive);
        // The state is compared while x stands.
        if (mkdirat(made.base_fd, "x", 0755) != 0)
            fail("cannot make x");
        made.state = outside_state(made.base_fd);
        unlinkat(made.base_fd, "x", AT_REMOVEDIR);
        return made;
    }();
    return s;
}

// The member's directory, as tar's filter enters the directory of the name
// that selects it.
int enter_member_directory(archive_handle *handle)
{
    select_enter_directory(handle->selection, static_cast<unsigned char>(handle->member->name[0]) & 1);
    return 0;
}

void remove_base()
{
    setting &s = prepared();
    remove_tree(AT_FDCWD, s.base.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setting &s = prepared();
    static bool removal_registered = atexit(remove_base) == 0;
    (void)removal_registered;
    std::vector<char> archive(data, data + size);
    for (size_t at = 0; at + tar::BLOCK_SIZE <= size; at += tar::BLOCK_SIZE) {
        char *block = archive.data() + at;
        if (memcmp(tar::at(block, tar::MAGIC), tar::MAGIC_PREFIX, sizeof tar::MAGIC_PREFIX - 1) != 0)
            continue;
        char digits[8];
        snprintf(digits, sizeof digits, "%06o", tar::header_checksum(block));
        memcpy(tar::at(block, tar::CHKSUM), digits, 7);
    }
    if (ftruncate(s.archive_fd, 0) != 0 || pwrite(s.archive_fd, archive.data(), size, 0) != static_cast<ssize_t>(size))
        fail("cannot write the archive");
    lseek(s.archive_fd, 0, SEEK_SET);

    // Descriptors a fatal end left open (a file being written) are closed
    // after the input.
    bool open_before[256];
    for (int fd = 0; fd < 256; fd++)
        open_before[fd] = fcntl(fd, F_GETFD) != -1;

    if (mkdirat(s.base_fd, "x", 0755) != 0 || symlinkat("../linked", s.base_fd, "x/pl") != 0)
        fail("cannot make x");
    struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    struct stat linked_before;
    if (utimensat(s.base_fd, "linked", now, 0) != 0 || fstatat(s.base_fd, "linked", &linked_before, AT_SYMLINK_NOFOLLOW) != 0)
        fail("cannot stat linked");
    if (fchdir(s.base_fd) != 0 || chdir("x") != 0)
        fail("cannot enter x");
    // A fatal end inside the parent creation leaves the mask it had set.
    umask(022);

    archive_handle *handle = init_handle();
    handle->archive_fd = s.archive_fd;
    handle->extract_flags = flag_variants[size % (sizeof flag_variants / sizeof flag_variants[0])];
    handle->on_data = data_extract_all;
    handle->skip_bytes = size % 2 ? seek_by_read : seek_by_jump;
    handle->strip_components = static_cast<unsigned>(size / 10 % 3);
    name_selection selection;
    select_init(&selection);
    bool two_directories = size / 30 % 2;
    if (two_directories) {
        if (mkdir("sub", 0755) != 0)
            fail("cannot make x/sub");
        select_add_directory(&selection, "sub");
        handle->selection = &selection;
        handle->name_filter = enter_member_directory;
    }

    jmp_buf on_fatal;
    sv_die_jump = &on_fatal;
    if (setjmp(on_fatal) == 0) {
        while (get_header_tar(handle) == 0) {
        }
        archive_finish(handle);
    }
    sv_die_jump = nullptr;
    // After a fatal end the cleanup hook has completed the links already.
    archive_finish(handle);
    if (sv_die_cleanups_pending())
        fail("a cleanup hook left set");
    release_archive_handle(handle);
    umask(022);
    free(selection.directories);

    for (int fd = 0; fd < 256; fd++) {
        if (!open_before[fd] && fcntl(fd, F_GETFD) != -1)
            close(fd);
    }
    if (fchdir(s.start_fd) != 0)
        fail("cannot leave x");
    std::string state = outside_state(s.base_fd);
    if (state != s.state) {
        fprintf(stderr, "before:\n%safter:\n%s", s.state.c_str(), state.c_str());
        fail("extraction changed something outside its directory");
    }
    struct stat linked_after;
    if (fstatat(s.base_fd, "linked", &linked_after, AT_SYMLINK_NOFOLLOW) != 0 ||
        identity_of(linked_after) != identity_of(linked_before) ||
        linked_after.st_mtim.tv_sec < linked_before.st_mtim.tv_sec) {
        fprintf(stderr, "linked: %s, then %s, time %lld\n", identity_of(linked_before).c_str(),
                identity_of(linked_after).c_str(), static_cast<long long>(linked_after.st_mtim.tv_sec));
        fail("a member changed the directory a link in the destination leads to");
    }
    empty_linked(s.base_fd);
    remove_tree(s.base_fd, "x");
    return 0;
}
