// Describing a directory tree as text, to compare two trees.
#pragma once

#include <string>

struct tree_options {
    bool owners = true;       // compare uid and gid (not of symbolic links)
    bool times = true;        // compare modification times (not for directories)
    bool directory_times = false;
};

// One line per entry below root (sorted by path): type, permission bits,
// owner, size, modification time, link target or a digest of the contents,
// device numbers, and which entries share an inode.
std::string describe_tree(const std::string &root, const tree_options &options = {});
