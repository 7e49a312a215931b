// Tree descriptions for comparing extracted trees.
#include "tree.h"

#include "files.h"

#include <dirent.h>
#include <map>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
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

void collect(const std::string &root, const std::string &relative, std::vector<std::string> &paths)
{
    std::string dir_path = relative.empty() ? root : root + "/" + relative;
    DIR *dir = opendir(dir_path.c_str());
    if (!dir)
        return;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string child = relative.empty() ? name : relative + "/" + name;
        paths.push_back(child);
        struct stat st;
        if (lstat((root + "/" + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            collect(root, child, paths);
    }
    closedir(dir);
}

} // namespace

std::string describe_tree(const std::string &root, const tree_options &options)
{
    std::vector<std::string> paths;
    collect(root, "", paths);
    std::map<std::string, std::string> lines;
    std::map<std::pair<dev_t, ino_t>, std::string> first_name;
    for (const std::string &path : paths) {
        std::string full = root + "/" + path;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
            continue;
        char head[160];
        snprintf(head, sizeof head, "%07o", static_cast<unsigned>(st.st_mode));
        std::string line = path + " " + head;
        // Extraction restores nothing on symbolic links, not even the owner.
        if (options.owners && !S_ISLNK(st.st_mode))
            line += " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
        if (S_ISREG(st.st_mode))
            line += " size=" + std::to_string(st.st_size) + " " + digest(read_file(full));
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(full.c_str(), target, sizeof target);
            line += " -> " + std::string(target, n > 0 ? n : 0);
        }
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            line += " dev=" + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
        bool dir = S_ISDIR(st.st_mode);
        if (options.times && !S_ISLNK(st.st_mode) && (!dir || options.directory_times))
            line += " mtime=" + std::to_string(static_cast<long long>(st.st_mtime));
        if (!dir && st.st_nlink > 1) {
            auto key = std::make_pair(st.st_dev, st.st_ino);
            auto found = first_name.find(key);
            if (found == first_name.end())
                first_name[key] = path;
        }
        lines[path] = line;
    }
    // Shared inodes: every name of a group names the group's smallest name.
    std::map<std::pair<dev_t, ino_t>, std::string> smallest;
    for (const std::string &path : paths) {
        struct stat st;
        if (lstat((root + "/" + path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_nlink > 1) {
            auto key = std::make_pair(st.st_dev, st.st_ino);
            if (!smallest.count(key) || path < smallest[key])
                smallest[key] = path;
        }
    }
    for (const std::string &path : paths) {
        struct stat st;
        if (lstat((root + "/" + path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_nlink > 1)
            lines[path] += " inode-of=" + smallest[std::make_pair(st.st_dev, st.st_ino)];
    }
    std::string text;
    for (auto &[path, line] : lines)
        text += line + "\n";
    return text;
}
