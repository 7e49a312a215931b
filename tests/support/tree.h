// Describing a directory tree as text, to compare two trees.
#pragma once

#include <map>
#include <string>

struct tree_options {
    bool owners = true;     // uid and gid (not of symbolic links: extraction never sets those)
    bool times = true;      // modification times of files, nodes and FIFOs
    bool all_times = false; // also of directories and symbolic links, to the nanosecond
};

// One line per entry below root (root itself excluded), keyed by path: kind
// and permission bits, owner, size and a digest of the contents, link
// target, device numbers, modification time, and which names share an inode.
std::map<std::string, std::string> snapshot_tree(const std::string &root, const tree_options &options = {});

// The same lines, in path order, as one text.
std::string describe_tree(const std::string &root, const tree_options &options = {});
