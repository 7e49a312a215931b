// Sparse members written by Debian's tar --sparse, in each encoding it has:
// listed with their real names and sizes, extracted to the same files with
// their holes kept, and the members after them extracted too.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"
#include "tree.h"

#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct sparse_file {
    std::string name;
    std::vector<std::pair<off_t, size_t>> parts; // data at offset, of length
    off_t size;
};

// Files whose data stands at the start, in the middle, at the very end, not
// at all, and in many parts: more than the old GNU header and one extension
// block hold, and more than one 512-byte block of the 1.0 map.
std::vector<sparse_file> sparse_files()
{
    constexpr off_t mib = 1 << 20;
    std::vector<sparse_file> files = {
        {"start", {{0, 10000}}, mib},
        {"middle", {{300 * 1024, 10000}}, mib},
        {"end", {{mib - 8192, 8192}}, mib},
        {"hole", {}, mib},
        {"sparse-" + std::string(150, 'l'), {{64 * 1024, 4096}, {512 * 1024, 4096}}, mib},
    };
    sparse_file many{"many", {}, 100 * 65536};
    for (off_t i = 0; i < 100; i++)
        many.parts.push_back({i * 65536 + 8192, 4096});
    files.push_back(many);
    return files;
}

void make_sparse_file(const std::string &path, const sparse_file &f, unsigned seed)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    ASSERT_GE(fd, 0) << path;
    for (const auto &[offset, length] : f.parts) {
        std::string data = sample_data(length, seed++);
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), offset), static_cast<ssize_t>(data.size()));
    }
    ASSERT_EQ(ftruncate(fd, f.size), 0);
    close(fd);
}

off_t allocated_bytes(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return static_cast<off_t>(st.st_blocks) * 512;
}

// Tree "src": the sparse files, then a plain file and a directory with a file,
// archived after them.
void make_source(const temp_dir &dir)
{
    ASSERT_EQ(mkdir((dir / "src").c_str(), 0755), 0);
    unsigned seed = 1;
    for (const sparse_file &f : sparse_files())
        make_sparse_file(dir / "src/" + f.name, f, seed += 10);
    write_file(dir / "src/after.txt", "after the sparse members\n");
    ASSERT_EQ(mkdir((dir / "src/zdir").c_str(), 0700), 0);
    write_file(dir / "src/zdir/last", sample_data(700, 99));
}

std::vector<std::string> archive_order()
{
    std::vector<std::string> names;
    for (const sparse_file &f : sparse_files())
        names.push_back("src/" + f.name);
    names.push_back("src/after.txt");
    names.push_back("src/zdir");
    return names;
}

tree_options comparable()
{
    tree_options options;
    options.owners = geteuid() == 0;
    return options;
}

struct encoding {
    const char *what;
    std::vector<std::string> options;
};

const encoding encodings[] = {
    {"old GNU", {"--format=gnu"}},
    {"pax 0.0", {"--format=posix", "--sparse-version=0.0"}},
    {"pax 0.1", {"--format=posix", "--sparse-version=0.1"}},
    {"pax 1.0", {"--format=posix", "--sparse-version=1.0"}},
};

// a.tar in dir, written by Debian's tar --sparse in the encoding e.
void create_with_peer(const temp_dir &dir, const encoding &e)
{
    std::vector<std::string> create = {"tar", "--sparse", "-cf", "a.tar"};
    create.insert(create.end(), e.options.begin(), e.options.end());
    for (const std::string &name : archive_order())
        create.push_back(name);
    run_result created = run_program(create, {.cwd = dir.path()});
    ASSERT_EQ(created.status, 0) << created.err;
}

TEST(TarSparse, PeerArchivesExtractToTheOriginalFilesWithHoles)
{
    temp_dir dir;
    make_source(dir);
    // Whether this file system keeps holes at all; if not, only the contents
    // and sizes are compared.
    bool holes = allocated_bytes(dir / "src/hole") < 1 << 20;
    for (const encoding &e : encodings) {
        SCOPED_TRACE(e.what);
        std::string archive = dir / "a.tar";
        ASSERT_NO_FATAL_FAILURE(create_with_peer(dir, e));

        temp_dir out;
        run_result extracted = run_applet("tar", {"-xf", archive}, {.cwd = out.path()});
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(extracted.err, "");
        EXPECT_EQ(describe_tree(out / "src", comparable()), describe_tree(dir / "src", comparable()));
        for (const sparse_file &f : sparse_files()) {
            SCOPED_TRACE(f.name);
            std::string path = out / "src/" + f.name;
            EXPECT_TRUE(read_file(path) == read_file(dir / "src/" + f.name));
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, f.size);
            if (holes) {
                EXPECT_LT(allocated_bytes(path), f.size);
            }
        }
    }
}

TEST(TarSparse, ListingsShowRealNamesAndSizes)
{
    temp_dir dir;
    make_source(dir);
    for (const encoding &e : encodings) {
        SCOPED_TRACE(e.what);
        ASSERT_NO_FATAL_FAILURE(create_with_peer(dir, e));

        run_result names = run_applet("tar", {"-tf", "a.tar"}, {.cwd = dir.path()});
        EXPECT_EQ(names.status, 0) << names.err;
        EXPECT_EQ(names.out, run_program({"tar", "-tf", dir / "a.tar"}).out);

        run_result verbose = run_applet("tar", {"-tvf", "a.tar"}, {.cwd = dir.path()});
        EXPECT_EQ(verbose.status, 0) << verbose.err;
        size_t checked = 0;
        for (size_t at = 0; at < verbose.out.size();) {
            size_t end = verbose.out.find('\n', at);
            std::string line = verbose.out.substr(at, end - at);
            at = end + 1;
            // mode ids size date time name
            char size_text[32], name[512];
            ASSERT_EQ(sscanf(line.c_str(), "%*s %*s %31s %*s %*s %511s", size_text, name), 2) << line;
            struct stat st;
            ASSERT_EQ(lstat((dir / name).c_str(), &st), 0) << line;
            if (S_ISREG(st.st_mode)) {
                EXPECT_EQ(std::stoll(size_text), st.st_size) << line;
                checked++;
            }
        }
        EXPECT_EQ(checked, sparse_files().size() + 2);

        // Member data on standard output is the whole file, holes as zeros.
        run_result data = run_applet("tar", {"-xOf", "a.tar", "src/many"}, {.cwd = dir.path()});
        EXPECT_EQ(data.status, 0) << data.err;
        EXPECT_TRUE(data.out == read_file(dir / "src/many"));
    }
}

TEST(TarSparse, FromStandardInput)
{
    // A pipe cannot seek: the data parts are read in order all the same.
    temp_dir dir;
    make_source(dir);
    for (const encoding &e : {encodings[0], encodings[3]}) {
        SCOPED_TRACE(e.what);
        ASSERT_NO_FATAL_FAILURE(create_with_peer(dir, e));
        temp_dir out;
        run_result extracted = run_applet("tar", {"-xf", "-"}, {.input = read_file(dir / "a.tar"), .cwd = out.path()});
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(describe_tree(out / "src", comparable()), describe_tree(dir / "src", comparable()));
    }
}

} // namespace
