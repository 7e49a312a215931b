// Helpers that drive the archive engine in tests.
#include "archive_harness.h"

#include "files.h"
#include "handle_release.h"
#include "run_exe.h"
#include "sparse.h"
#include "xfuncs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Feeds archive bytes to get_header_tar and collects what its actions see, or extracts an archive
// in a child process. For reading, a string becomes a descriptor, and each member's header action
// appends a record that its data action then completes. The pointer declared here leads both
// actions to the running call's local vector; it is set before the loop and null afterwards, so
// reads cannot be nested. Child runs write to temporary files, which the parent reads once the
// child has ended.
std::vector<recorded_member> *recording;

void record_header(const file_header *member)
{
    // Copies the strings and the sparse map, because the pipeline clears the member's fields
    // before the next header is read.
    recorded_member r;
    r.name = member->name;
    r.has_link = member->link_to != nullptr;
    if (member->link_to)
        r.link_to = member->link_to;
    r.size = member->size;
    r.uid = member->uid;
    r.gid = member->gid;
    r.mode = member->mode;
    r.mtime = member->mtime;
    r.device = member->device;
    if (member->sparse) {
        r.real_size = member->sparse->real_size;
        for (size_t i = 0; i < member->sparse->count; i++)
            r.parts.push_back({member->sparse->chunks[i].offset, member->sparse->chunks[i].size});
    }
    recording->push_back(r);
}

void record_data(archive_handle *handle)
{
    // Small members are read into the record; large ones (sparse test files)
    // are skipped.
    int64_t size = handle->member->size;
    // A size of exactly 1 MiB is still read; beyond that the record's data stays empty.
    if (size > (1 << 20)) {
        data_skip(handle);
        return;
    }
    std::string data(static_cast<size_t>(size), '\0');
    xread(handle->archive_fd, data.data(), data.size());
    // The header action has already run for this member, so the last record is its own.
    recording->back().data = data;
}


} // namespace

int archive_source(const std::string &bytes, bool as_pipe)
{
    // Reap an earlier feeder, if any.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!as_pipe) {
        FILE *file = tmpfile();
        if (!file)
            abort();
        // The duplicate keeps the nameless file alive after fclose, which closes only the stream's
        // own descriptor.
        int fd = dup(fileno(file));
        fclose(file);
        if (full_write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            abort();
        // Writing left the offset at the end; the reader has to start at byte 0.
        lseek(fd, 0, SEEK_SET);
        return fd;
    }
    int fds[2];
    if (pipe(fds) != 0)
        abort();
    // A child does the writing because a pipe holds a limited amount: writing a large archive here
    // would block before anyone reads.
    return filled_by_child(fds, bytes);
}

int filled_by_child(const int fds[2], const std::string &bytes)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // With no read end left in the child, it is ended by SIGPIPE and does not block forever
        // when the reader closes early.
        close(fds[0]);
        full_write(fds[1], bytes.data(), bytes.size());
        _exit(0);
    }
    // While the parent held a write end open, its own reads would never see the end of the input.
    close(fds[1]);
    return fds[0];
}

std::vector<recorded_member> read_members(const std::string &bytes, bool as_pipe, archive_handle **handle_out)
{
    return read_members_from(archive_source(bytes, as_pipe), handle_out);
}

std::vector<recorded_member> read_members_from(int fd, archive_handle **handle_out)
{
    std::vector<recorded_member> members;
    recording = &members;
    archive_handle *handle = init_handle();
    handle->archive_fd = fd;
    handle->on_header = record_header;
    handle->on_data = record_data;
    int calls = 0;
    while (get_header_tar(handle) == 0) {
        // One call per member or end block at most, plus long-name records.
        if (++calls > 100000)
            ADD_FAILURE() << "header reader does not end";
    }
    // A caller that asks for the handle must later release it and close its descriptor. Its
    // recording actions must not run again, since recording is null once this function returns.
    if (handle_out) {
        *handle_out = handle;
    } else {
        close(handle->archive_fd);
        release_archive_handle(handle);
    }
    recording = nullptr;
    return members;
}

child_outcome run_in_child(const std::function<void()> &body)
{
    // Files rather than pipes, so the child can print any amount while the parent only waits.
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    if (!out || !err)
        abort();
    // The child flushes its streams at the end, so output still pending here would otherwise land
    // in the captured text as well.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        abort();
    if (pid == 0) {
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        body();
        // _exit does not flush stdio, so this must come first; _exit itself keeps the child from
        // running the test program's exit handlers.
        fflush(nullptr);
        _exit(0);
    }
    int status;
    // Waits again when a signal interrupts the call.
    while (waitpid(pid, &status, 0) < 0) {
    }
    child_outcome outcome;
    if (WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    // Parent and child share the file offset, which now stands after the child's output.
    lseek(fileno(out), 0, SEEK_SET);
    lseek(fileno(err), 0, SEEK_SET);
    outcome.out = read_all(fileno(out));
    outcome.err = read_all(fileno(err));
    fclose(out);
    fclose(err);
    return outcome;
}

child_outcome extract_in_child(const std::string &archive, const std::string &dir, uint32_t flags,
                               const std::function<void()> &before)
{
    return run_in_child([&] {
        int fd = archive_source(archive, false);
        // Status 125 sets a missing directory apart from the engine's own status 1.
        if (chdir(dir.c_str()) != 0)
            _exit(125);
        // Runs inside dir and in the child, so process state it changes does not reach the test.
        if (before)
            before();
        archive_handle *handle = init_handle();
        handle->archive_fd = fd;
        handle->extract_flags = flags;
        handle->on_data = data_extract_all;
        while (get_header_tar(handle) == 0) {
        }
        archive_finish(handle);
    });
}

void run_debian_tar(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"tar"};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result r = run_program(argv);
    // A failed ASSERT returns from this function only; the calling test goes on.
    ASSERT_EQ(r.status, 0) << "tar failed: " << r.err;
}
