// Header fields as the archive writer encodes them, read back by the reader.
#include <gtest/gtest.h>

#include "archive.h"
#include "archive_harness.h"
#include "files.h"
#include "tar_create.h"
#include "tar_format.h"
#include "temp_dir.h"
#include "xfuncs.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::string field_text(const char *block, tar::field f)
{
    return std::string(tar::at(block, f), f.width);
}

TEST(TarWriter, OctalFields)
{
    struct row {
        size_t width;
        uint64_t value;
        std::string bytes;
    };
    const row rows[] = {
        {8, 0, std::string("0000000\0", 8)},
        {8, 0755, std::string("0000755\0", 8)},
        {8, 07777777, std::string("7777777\0", 8)},
        {8, 077777777, "77777777"},                         // exactly eight digits: no terminator
        {8, 0177777777, "77777777"},                        // more: the lowest digits stay
        {12, 1ull << 33, "100000000000"},                   // 8 GiB: twelve digits
        {12, 0777, std::string("00000000777\0", 12)},
        {7, 04567, std::string("004567\0", 7)},             // the checksum's width
    };
    for (const row &r : rows) {
        char field[16];
        memset(field, 'z', sizeof field);
        format_octal_field(field, r.width, r.value);
        EXPECT_EQ(std::string(field, r.width), r.bytes) << r.value;
        EXPECT_EQ(field[r.width], 'z') << "wrote past the field for " << r.value;
    }
}

TEST(TarWriter, NumbersTheOctalTextCannotHoldGoInBase256)
{
    struct row {
        tar::field f;
        int64_t value;
        bool base256;
    };
    const row rows[] = {
        {tar::SIZE, (1ll << 36) - 1, false},
        {tar::SIZE, 1ll << 36, true},
        {tar::SIZE, 1ll << 40, true},
        {tar::MTIME, -1, true},
        {tar::MTIME, -86400ll * 365 * 100, true},
        {tar::MTIME, 4102444800ll, false}, // 2100: still octal
        {tar::UID, 16777215, false},
        {tar::UID, 16777216, true},
        {tar::GID, 4294967295ll, true},
    };
    for (const row &r : rows) {
        char block[tar::BLOCK_SIZE] = {};
        write_tar_number(block, r.f, r.value);
        unsigned char first = static_cast<unsigned char>(*tar::at(block, r.f));
        EXPECT_EQ((first & 0x80) != 0, r.base256) << r.value;
        EXPECT_EQ(parse_tar_number(tar::at(block, r.f), r.f.width), r.value) << r.value;
    }
}

TEST(TarWriter, SealedHeaderCarriesMagicAndChecksum)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char block[tar::BLOCK_SIZE] = {};
    strcpy(tar::at(block, tar::NAME), "f\xe9"); // a byte above 127 counts unsigned
    seal_and_write_header(fds[1], block);
    char written[tar::BLOCK_SIZE];
    ASSERT_EQ(read(fds[0], written, sizeof written), static_cast<ssize_t>(sizeof written));
    EXPECT_EQ(field_text(written, tar::MAGIC) + field_text(written, tar::VERSION), std::string("ustar  \0", 8));
    unsigned sum = tar::header_checksum(written);
    char expected[8];
    snprintf(expected, sizeof expected, "%06o", sum);
    EXPECT_EQ(field_text(written, tar::CHKSUM), std::string(expected) + std::string("\0 ", 2));
    close(fds[0]);
    close(fds[1]);
}

TEST(TarWriter, LongNameRecords)
{
    struct row {
        char type;
        bool directory;
        std::string text, data;
    };
    std::string name(100, 'n');
    const row rows[] = {
        {tar::LONG_NAME, false, name, name + std::string(1, '\0')},
        {tar::LONG_NAME, true, name, name + "/" + std::string(1, '\0')},
        {tar::LONG_LINK, false, std::string(600, 't'), std::string(600, 't') + std::string(1, '\0')},
    };
    for (const row &r : rows) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        write_long_name_record(fds[1], r.type, r.text.c_str(), r.directory);
        close(fds[1]);
        std::string out = read_all(fds[0]);
        close(fds[0]);
        ASSERT_EQ(out.size() % 512, 0u);
        const char *header = out.data();
        EXPECT_STREQ(tar::at(header, tar::NAME), "././@LongLink");
        EXPECT_EQ(*tar::at(header, tar::TYPEFLAG), r.type);
        EXPECT_EQ(field_text(header, tar::MODE), std::string("0000000\0", 8));
        EXPECT_EQ(field_text(header, tar::MTIME), std::string("00000000000\0", 12));
        EXPECT_EQ(parse_tar_number(tar::at(header, tar::SIZE), 12), static_cast<int64_t>(r.data.size()));
        EXPECT_EQ(out.substr(512, r.data.size()), r.data);
        EXPECT_EQ(out.find_first_not_of('\0', 512 + r.data.size()), std::string::npos);
        EXPECT_EQ(out.size(), 512 + (r.data.size() + 511) / 512 * 512);
    }
}

off_t file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(TarOutput, GathersEverythingInFullBuffers)
{
    // A header, 40000 bytes of file data and their padding: only whole
    // buffers leave before the end, and the bytes arrive in order.
    temp_dir dir;
    std::string data = sample_data(40000);
    write_file(dir / "data", data);
    int data_fd = xopen_mode((dir / "data").c_str(), O_RDONLY, 0);
    int out = xopen_mode((dir / "out").c_str(), O_WRONLY | O_CREAT, 0644);
    std::string header(tar::BLOCK_SIZE, 'h');

    tar_output_begin(out);
    tar_output_write(out, header.data(), header.size());
    EXPECT_EQ(file_size(dir / "out"), 0);
    EXPECT_TRUE(tar_output_file_data(out, data_fd, 40000, "data"));
    EXPECT_EQ(file_size(dir / "out"), 32 * 1024);
    tar_output_zeros(out, 192);
    tar_output_end(out);
    close(out);
    close(data_fd);
    EXPECT_EQ(read_file(dir / "out"), header + data + std::string(192, '\0'));
}

// A file whose size is not the one examined: the output still holds exactly
// the stated size, zero-padded or cut, and each case is named.
TEST(TarOutput, FileOfAnotherSizeKeepsTheStatedSize)
{
    temp_dir dir;
    std::string data = sample_data(70000);
    write_file(dir / "data", data);
    struct row {
        int64_t stated;
        bool as_stated;
        std::string err;
    };
    const row rows[] = {
        {70000, true, ""},
        {100, false, "strovek: data: file changed as we read it\n"},
        {32 * 1024, false, "strovek: data: file changed as we read it\n"},
        {69999, false, "strovek: data: file changed as we read it\n"},
        {70001, false, "strovek: data: file shrank by 1 bytes; padding with zeros\n"},
        {200000, false, "strovek: data: file shrank by 130000 bytes; padding with zeros\n"},
    };
    for (const row &r : rows) {
        int data_fd = xopen_mode((dir / "data").c_str(), O_RDONLY, 0);
        int out = xopen_mode((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        testing::internal::CaptureStderr();
        tar_output_begin(out);
        tar_output_write(out, "h", 1);
        bool as_stated = tar_output_file_data(out, data_fd, r.stated, "data");
        tar_output_end(out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err) << r.stated;
        EXPECT_EQ(as_stated, r.as_stated) << r.stated;
        close(out);
        close(data_fd);
        std::string expected = "h" + data.substr(0, static_cast<size_t>(r.stated));
        expected.resize(1 + static_cast<size_t>(r.stated), '\0');
        EXPECT_EQ(read_file(dir / "out"), expected) << r.stated;
    }
}

// A regular file examined, then replaced before it is opened, by a link to
// another file or by a FIFO: nothing is read through the new entry (the open
// does not wait on a FIFO either), the file is named, and the run fails.
TEST(TarCreate, FileReplacedAfterItWasExamined)
{
    temp_dir dir;
    write_file(dir / "secret", "secret data\n");
    for (const char *replacement : {"link", "fifo"}) {
        SCOPED_TRACE(replacement);
        // The archive exists before the examined file and the examined file
        // before its replacement, which is then renamed over it: no two of
        // them can share an inode, so the change is certain to be seen.
        int out = xopen_mode((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        write_file(dir / "f", "data\n");
        struct stat st;
        ASSERT_EQ(lstat((dir / "f").c_str(), &st), 0);
        if (strcmp(replacement, "link") == 0)
            ASSERT_EQ(symlink((dir / "secret").c_str(), (dir / "f.new").c_str()), 0);
        else
            ASSERT_EQ(mkfifo((dir / "f.new").c_str(), 0644), 0);
        ASSERT_EQ(rename((dir / "f.new").c_str(), (dir / "f").c_str()), 0);

        archive_writer writer{};
        writer.out_fd = out;
        ASSERT_EQ(fstat(out, &writer.archive_stat), 0);
        unsafe_prefix_warned = true;  // the absolute name's warning is not the point here
        testing::internal::CaptureStderr();
        tar_output_begin(out);
        const std::string path = dir / "f";
        archive_one_file(path.c_str(), &st, &writer, 0, walk_location{AT_FDCWD, path.c_str()});
        tar_output_end(out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "strovek: " + path + ": file changed as we read it\n");
        EXPECT_TRUE(writer.failed);
        close(out);
        EXPECT_EQ(read_file(dir / "out").find("secret"), std::string::npos);
        ASSERT_EQ(unlink((dir / "f").c_str()), 0);
    }
}

// Device numbers of every width, the C library's split of major and minor
// across the bits included: each is stored in the header's two fields and
// read back as the same device number.
TEST(TarCreate, DeviceNumbersKeepTheirHighBits)
{
    struct device {
        unsigned major, minor;
    };
    const device devices[] = {{1, 3}, {259, 70000}, {0x123, 0x45}, {0xabc, 0x123}, {0x12345, 0xabcdef}, {4095, 255}};
    temp_dir dir;
    int out = xopen_mode((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    archive_writer writer{};
    writer.out_fd = out;
    ASSERT_EQ(fstat(out, &writer.archive_stat), 0);
    unsafe_prefix_warned = true; // the absolute names' warning is not the point here
    tar_output_begin(out);
    for (const device &d : devices) {
        struct stat st{};
        st.st_mode = S_IFCHR | 0600;
        st.st_nlink = 1;
        st.st_rdev = makedev(d.major, d.minor);
        const std::string path = dir / ("c" + std::to_string(d.major));
        EXPECT_EQ(archive_one_file(path.c_str(), &st, &writer, 0, walk_location{AT_FDCWD, path.c_str()}), 1);
    }
    tar_output_zeros(out, 2 * tar::BLOCK_SIZE);
    tar_output_end(out);
    close(out);

    const std::string bytes = read_file(dir / "out");
    std::vector<recorded_member> members = read_members(bytes);
    ASSERT_EQ(members.size(), std::size(devices));
    for (size_t i = 0; i < std::size(devices); i++) {
        SCOPED_TRACE(devices[i].major);
        const char *block = bytes.data() + i * tar::BLOCK_SIZE;
        EXPECT_EQ(strtoul(field_text(block, tar::DEVMAJOR).c_str(), nullptr, 8), devices[i].major);
        EXPECT_EQ(strtoul(field_text(block, tar::DEVMINOR).c_str(), nullptr, 8), devices[i].minor);
        EXPECT_EQ(members[i].device, makedev(devices[i].major, devices[i].minor));
    }
}

TEST(TarOutput, FailuresEndTheRun)
{
    temp_dir dir;
    write_file(dir / "long", sample_data(40000));
    std::string header(tar::BLOCK_SIZE, 'h');
    // A file that cannot be read: what came before still reaches the archive.
    EXPECT_EXIT(
        {
            int out = xopen_mode((dir / "partial").c_str(), O_WRONLY | O_CREAT, 0644);
            tar_output_begin(out);
            tar_output_write(out, header.data(), header.size());
            tar_output_file_data(out, xopen_mode(dir.path().c_str(), O_RDONLY, 0), 100, "dir");
        },
        testing::ExitedWithCode(1), "^strovek: read error: Is a directory\n$");
    EXPECT_EQ(read_file(dir / "partial"), header);

    // A reader that has gone: file data says why, headers say "short write".
    struct row {
        bool file_data;
        const char *message;
    };
    for (const row &r : {row{true, "^strovek: write error: Broken pipe\n$"}, row{false, "^strovek: short write\n$"}}) {
        EXPECT_EXIT(
            {
                signal(SIGPIPE, SIG_IGN);
                int fds[2];
                if (pipe(fds) != 0)
                    _exit(2);
                close(fds[0]);
                tar_output_begin(fds[1]);
                if (r.file_data)
                    tar_output_file_data(fds[1], xopen_mode((dir / "long").c_str(), O_RDONLY, 0), 40000, "long");
                else
                    tar_output_zeros(fds[1], 40000);
            },
            testing::ExitedWithCode(1), r.message);
    }
}

} // namespace
