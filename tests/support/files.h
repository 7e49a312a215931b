// Small file helpers for tests.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>

std::string read_file(const std::string &path);
// Everything readable from fd until its end.
std::string read_all(int fd);
void write_file(const std::string &path, const std::string &contents, mode_t mode = 0644);
bool path_exists(const std::string &path);   // lstat succeeds
// Bytes of a pseudo-random, mildly compressible text of the given size.
std::string sample_data(size_t size, unsigned seed = 1);
// The regular files below root, by path relative to it, with their contents.
std::map<std::string, std::string> files_below(const std::string &root);
// A test failure for each file of expected that is gone or changed in
// after, and for each file of after that expected does not hold.
void expect_same_files(const std::map<std::string, std::string> &expected,
                       const std::map<std::string, std::string> &after);
