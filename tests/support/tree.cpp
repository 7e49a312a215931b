// Tree descriptions for comparing extracted trees.
#include "tree.h"

#include "files.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// FNV-1a over the contents: enough to tell files apart in a test.
std::string digest(const std::string &data)
{
    unsigned long long hash = 1469598103934665603ull;
    for (unsigned char c : data)
        hash = (hash ^ c) * 1099511628211ull;
    char text[32];
    snprintf(text, sizeof text, "%016llx", hash);
    return text;
}

using inode_names = std::map<std::pair<dev_t, ino_t>, std::string>;

std::string describe_entry(const std::string &full, const struct stat &st, const tree_options &options)
{
    char head[32];
    // The whole st_mode goes in, file type included: a 0644 regular file gives "0100644" and a
    // 0755 directory "0040755".
    snprintf(head, sizeof head, "%07o", static_cast<unsigned>(st.st_mode));
    std::string line = head;
    if (options.owners && !S_ISLNK(st.st_mode))
        line += " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    if (S_ISREG(st.st_mode))
        line += " size=" + std::to_string(st.st_size) + " " + digest(read_file(full));
    if (S_ISLNK(st.st_mode)) {
        // readlink adds no terminator, so the count it returns sets the string's length; on
        // failure (-1) the target is left empty.
        char target[4096];
        ssize_t n = readlink(full.c_str(), target, sizeof target);
        line += " -> " + std::string(target, n > 0 ? n : 0);
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        line += " dev=" + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
    // all_times wins over times, so a file gets one mtime field: with nanoseconds here, in whole
    // seconds below.
    if (options.all_times)
        line += " mtime=" + std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
                std::to_string(st.st_mtim.tv_nsec);
    else if (options.times && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        line += " mtime=" + std::to_string(static_cast<long long>(st.st_mtime));
    return line;
}

// Walks depth first, adding to lines and linked; relative is empty only for root itself. A
// directory that cannot be opened adds nothing, though the level above has already recorded its
// own line.
void collect(const std::string &root, const std::string &relative, const tree_options &options,
             std::map<std::string, std::string> &lines, std::vector<std::pair<std::string, struct stat>> &linked)
{
    DIR *dir = opendir((relative.empty() ? root : root + "/" + relative).c_str());
    if (!dir)
        return;
    // The directory is read to its end and closed before any descent, so the recursion holds one
    // descriptor open however deep the tree is.
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    for (const std::string &name : names) {
        std::string path = relative.empty() ? name : relative + "/" + name;
        std::string full = root + "/" + path;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
            continue;
        lines[path] = describe_entry(full, st, options);
        // Directories stay out: their link count can exceed 1 through "." and subdirectories,
        // without a second name.
        if (!S_ISDIR(st.st_mode) && st.st_nlink > 1)
            linked.emplace_back(path, st);
        if (S_ISDIR(st.st_mode))
            collect(root, path, options, lines, linked);
    }
}

} // namespace

std::map<std::string, std::string> snapshot_tree(const std::string &root, const tree_options &options)
{
    std::map<std::string, std::string> lines;
    std::vector<std::pair<std::string, struct stat>> linked;
    collect(root, "", options, lines, linked);
    // Names sharing an inode all name the group's smallest name, whatever
    // order the directories were read in.
    inode_names smallest;
    // The device is part of the key because inode numbers are unique only within one file system.
    // If "b" is seen before "a/x" on one inode, "a/x" replaces it and both lines end in
    // inode-of=a/x.
    for (auto &[path, st] : linked) {
        auto key = std::make_pair(st.st_dev, st.st_ino);
        auto found = smallest.find(key);
        if (found == smallest.end() || path < found->second)
            smallest[key] = path;
    }
    // Needs its own pass, as a group's smallest name is final only once all names have been seen.
    // A file whose other links lie outside root names itself.
    for (auto &[path, st] : linked)
        lines[path] += " inode-of=" + smallest[std::make_pair(st.st_dev, st.st_ino)];
    return lines;
}

std::string describe_tree(const std::string &root, const tree_options &options)
{
    std::string text;
    for (auto &[path, line] : snapshot_tree(root, options))
        text += path + " " + line + "\n";
    return text;
}
