// File helpers for tests.
#include "files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads, writes and compares whole files, and makes repeatable sample contents. files_below walks
// a directory tree through collect_files and read_file into a map from relative path to contents;
// expect_same_files then compares two such maps, usually taken before and after an operation.
// write_file aborts the test program when it cannot open or write, whereas read_file gives an
// empty string for a file it cannot open, so path_exists is what tells a missing file from an
// empty one.
std::string read_all(int fd)
{
    std::string data;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, n);
    return data;
}

std::string read_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return {};
    std::string data = read_all(fd);
    close(fd);
    return data;
}

void write_file(const std::string &path, const std::string &contents, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0)
        abort();
    size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0)
            abort();
        done += n;
    }
    close(fd);
    // The mode given to open is narrowed by the umask and ignored for a file that already exists;
    // chmod makes it exact.
    chmod(path.c_str(), mode);
}

bool path_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string sample_data(size_t size, unsigned seed)
{
    static const char *const words[] = {"archive", "member", "header", "block", "stream", "window",
                                        "deflate", "strovek", "tar", "gzip", "\n", " ", "0123456789"};
    std::string data;
    data.reserve(size);
    unsigned state = seed * 2654435761u + 1;
    while (data.size() < size) {
        state = state * 1103515245u + 12345u;
        // Taken from the higher bits, as the low bits of such a generator repeat quickly. 0 to 12
        // pick a word, 13 to 15 append a single byte.
        unsigned pick = (state >> 16) % 16;
        if (pick < 13)
            data += words[pick];
        else
            data += static_cast<char>(state >> 8);
    }
    // The last word may overshoot: size 3 with "archive" picked first is cut to "arc".
    data.resize(size);
    return data;
}

namespace {

void collect_files(const std::string &root, const std::string &relative, std::map<std::string, std::string> &files)
{
    DIR *dir = opendir((root + "/" + relative).c_str());
    if (!dir)
        return;
    while (const dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        // lstat does not follow symbolic links, so they are left out and cannot lead the walk into
        // a loop.
        if (lstat((root + "/" + path).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            collect_files(root, path, files);
        else if (S_ISREG(st.st_mode))
            files[path] = read_file(root + "/" + path);
    }
    closedir(dir);
}

} // namespace

std::map<std::string, std::string> files_below(const std::string &root)
{
    std::map<std::string, std::string> files;
    collect_files(root, "", files);
    return files;
}

void expect_same_files(const std::map<std::string, std::string> &expected,
                       const std::map<std::string, std::string> &after)
{
    for (const auto &[name, data] : after) {
        auto it = expected.find(name);
        if (it == expected.end())
            ADD_FAILURE() << name << " was left behind";
        else if (it->second != data)
            ADD_FAILURE() << name << " changed";
    }
    for (const auto &[name, data] : expected) {
        if (!after.count(name))
            ADD_FAILURE() << name << " is gone";
    }
}
