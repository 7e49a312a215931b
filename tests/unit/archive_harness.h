// Driving the archive engine in tests: archive bytes as a file or a pipe,
// recording actions, and runs in a child process for paths that may end it.
#pragma once

#include "archive.h"
#include "temp_dir.h"
#include "tree.h"

#include <functional>
#include <map>
#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

// A descriptor reading bytes: a seekable unlinked file, or a pipe fed by a
// child process (which is reaped by the next call or at exit).
int archive_source(const std::string &bytes, bool as_pipe);
/* The reading end of fds, whose writing end a child fills with bytes and
 * closes. */
int filled_by_child(const int fds[2], const std::string &bytes);

// What the header action saw of one member, and the data the data action read.
struct recorded_member {
    std::string name;
    bool has_link = false;
    std::string link_to;
    int64_t size = 0;
    uint32_t uid = 0, gid = 0, mode = 0;
    int32_t mtime = 0;
    uint64_t device = 0;
    std::string data;
    // Sparse members: the size of the file and its data parts; -1 and none
    // for every other member.
    int64_t real_size = -1;
    std::vector<std::pair<int64_t, int64_t>> parts;
};

// Reads a whole archive member by member with get_header_tar, recording each
// member (its data is read by a recording data action). The header reader's
// results (0 per call, then 1) are checked on the way.
std::vector<recorded_member> read_members(const std::string &bytes, bool as_pipe = false,
                                          archive_handle **handle_out = nullptr);
// The same from a descriptor the caller opened (closed unless handle_out).
std::vector<recorded_member> read_members_from(int fd, archive_handle **handle_out = nullptr);

// A child process's end and what it printed.
struct child_outcome {
    int status = -1; // exit status, or -1 when a signal ended it
    int signal = 0;
    std::string out, err;
};

// Runs body in a child process (stdout and stderr captured); the child ends
// with status 0 when body returns.
child_outcome run_in_child(const std::function<void()> &body);

// Extracts an archive into dir in a child process with the given flags, then
// completes it with archive_finish.
child_outcome extract_in_child(const std::string &archive, const std::string &dir, uint32_t flags,
                               const std::function<void()> &before = {});

// Runs Debian's tar; fails the test when it fails.
void run_debian_tar(const std::vector<std::string> &args);
