// The gzip member reader on hand-built members: header flags, trailers,
// concatenated members, what follows the last member, and input that ends
// anywhere.
#include <gtest/gtest.h>

#include "deflate_test_streams.h"
#include "files.h"
#include "gzip_reader.h"
#include "run_exe.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// These texts are compared with the whole of what the reader writes to stderr, newline included. A
// case that expects two reports joins two of them, so their order is checked as well.
const std::string corrupted = "strovek: corrupted data\n";
const std::string unexpected_end = "strovek: unexpected end of file\n";
const std::string crc_error = "strovek: crc error\n";
const std::string incorrect_length = "strovek: incorrect length\n";
const std::string garbage = "strovek: trailing garbage ignored\n";
const std::string header_crc_error = "strovek: header checksum mismatch\n";
// A preset value that the cases can tell from a real MTIME. They expect it back when the header is
// refused for its flags or method or is cut short, but not after a header checksum mismatch: by
// then MTIME has been stored.
constexpr uint32_t untouched = 0xdeadbeefu;   // mtime when no header was read

// One final block in the fixed codes, holding literals without matches, so the stream is fixed by
// the text alone and can be cut or joined at known bytes.
std::string deflate_of(const std::string &text)
{
    bit_writer w;
    write_fixed_block(w, true, literals(text));
    return w.str();
}

// Signature, CM and FLG, MTIME, XFL and OS, then the optional fields.
std::string header(unsigned char flags, uint32_t mtime, const std::string &optional = "", unsigned char method = 8)
{
    std::string h = "\x1f\x8b";
    h.push_back(static_cast<char>(method));   // CM
    h.push_back(static_cast<char>(flags));    // FLG
    h += le32(mtime);                          // MTIME
    // The explicit length is needed: as a plain C string, "\0\3" would end at its first byte and
    // the header would come out two bytes short.
    h += std::string("\0\3", 2);               // XFL, OS
    return h + optional;
}

// CRC32 and ISIZE of data.
std::string trailer_of(const std::string &data)
{
    // ISIZE is the length modulo 2^32, which the cast gives. For "the quick brown fox" it is 19,
    // the number that cases with a hand-written trailer keep or miss by one.
    return le32(reference_crc32(data)) + le32(static_cast<uint32_t>(data.size()));
}

// A header with FHCRC (0x02 in flags): the one given, then the low 16 bits
// of its CRC-32, changed by flip.
std::string checked_header(unsigned char flags, uint32_t mtime, const std::string &optional, uint16_t flip = 0)
{
    // The flag goes in before the checksum is taken, because the checksum covers the flag byte and
    // the optional fields too. Flags 0x1c, for example, are written and summed as 0x1e.
    std::string h = header(flags | 0x02, mtime, optional);
    // A flip of 0 leaves the checksum right. 0x0001 spoils just the byte stored first and 0x8000
    // just the second, so a reader that compared one byte alone would fail a case.
    uint16_t crc16 = static_cast<uint16_t>((reference_crc32(h) & 0xffff) ^ flip);
    // Low byte first, like the other numbers of the format.
    return h + static_cast<char>(crc16 & 0xff) + static_cast<char>(crc16 >> 8);
}

// A whole valid member without optional fields. Cases join several of these or put other bytes
// after one.
std::string member(const std::string &text, uint32_t mtime = 0)
{
    return header(0, mtime) + deflate_of(text) + trailer_of(text);
}

TEST(GzipReader, Members)
{
    const std::string data = "the quick brown fox";
    // Everything that follows a header, so a case can vary the header alone and keep valid data
    // behind it.
    const std::string body = deflate_of(data) + trailer_of(data);
    struct {
        const char *what;
        std::string gz;
        // 0 is success and -3 means that only trailing garbage was found. Errors give -1, or -2
        // for corrupt deflate data in a member after a wrong ISIZE. A wrong ISIZE does not stop
        // the reader, which goes on to what follows, while a wrong CRC ends the run.
        int result;
        // Data decoded before an error is still expected in out: a bad or missing trailer comes
        // after its member's data was written. A bad header checksum leaves out empty, as it is
        // found before decoding.
        std::string out, err;
        // The MTIME of the last header that got as far as being stored, even when that member's
        // data then fails.
        uint32_t mtime;
    } cases[] = {
        {"FEXTRA, FNAME and FCOMMENT together",
         header(0x1c, 1234,
                std::string("\5\0extra", 7)            // XLEN 5, the extra field
                    + std::string("name.txt\0", 9)      // FNAME
                    + std::string("a comment\0", 10))  // FCOMMENT
             + body,
         0, data, "", 1234},
        {"FCOMMENT alone", header(0x10, 7, std::string("comment\0", 8)) + body, 0, data, "", 7},
        {"FHCRC", checked_header(0, 7, "") + body, 0, data, "", 7},
        {"FHCRC with every other field", checked_header(0x1c, 7, std::string("\2\0xyname\0comment\0", 17)) + body, 0,
         data, "", 7},
        {"FHCRC over a name and a comment longer than the input buffer",
         checked_header(0x18, 7, std::string(20000, 'n') + '\0' + std::string(30000, 'c') + '\0') + body, 0, data, "", 7},
        {"FHCRC wrong in its low byte", checked_header(0, 7, "", 0x0001) + body, -1, "", header_crc_error, 7},
        {"FHCRC wrong in its high byte", checked_header(0x08, 7, std::string("n\0", 2), 0x8000) + body, -1, "",
         header_crc_error, 7},
        {"FHCRC of a second member", member("one ", 1) + checked_header(0, 2, "", 0x0100) + body, -1, "one ",
         header_crc_error, 2},
        {"text bit ignored", header(0x01, 7) + body, 0, data, "", 7},
        {"reserved flag 0x20", header(0x21, 7) + body, -1, "", "strovek: flags 0x20 -- not supported\n", untouched},
        {"reserved flag 0x40", header(0x48, 7, std::string("n\0", 2)) + body, -1, "",
         "strovek: flags 0x40 -- not supported\n", untouched},
        {"reserved flags 0x80 and 0x20", header(0xa0, 7) + body, -1, "", "strovek: flags 0xa0 -- not supported\n",
         untouched},
        {"MTIME 0 is stored too", header(0, 0) + body, 0, data, "", 0},
        {"two members: data of both, MTIME of the second", member("one ", 100) + member("two", 200), 0, "one two", "",
         200},
        {"zero bytes after the last member", member(data, 5) + std::string(10, '\0'), 0, data, "", 5},
        {"one zero byte after the last member", member(data, 5) + std::string(1, '\0'), 0, data, "", 5},
        {"zero bytes beyond the input buffer", member(data, 5) + std::string(50000, '\0'), 0, data, "", 5},
        {"one spare byte after the last member", member(data, 5) + "x", -3, data, garbage, 5},
        {"half a signature after the last member", member(data, 5) + "\x1f", -3, data, garbage, 5},
        {"other bytes after the last member", member(data, 5) + "\x1f\x8c garbage", -3, data, garbage, 5},
        {"a byte after zeros beyond the input buffer", member(data, 5) + std::string(40000, '\0') + "\x01", -3, data,
         garbage, 5},
        {"zeros, then a member", member(data, 5) + std::string(2, '\0') + member("lost", 6), -3, data, garbage, 5},
        {"wrong ISIZE, then garbage", header(0, 1) + deflate_of(data) + le32(reference_crc32(data)) + le32(20) + "x",
         -1, data, incorrect_length + garbage, 1},
        {"signature, then the end of input", member(data, 5) + "\x1f\x8b", -1, data, corrupted, 5},
        {"empty member", header(0, 9) + deflate_of("") + trailer_of(""), 0, "", "", 9},
        {"wrong CRC", header(0, 1) + deflate_of(data) + le32(reference_crc32(data) ^ 1) + le32(19), -1, data, crc_error,
         1},
        {"wrong CRC and wrong length: the CRC is reported",
         header(0, 1) + deflate_of(data) + le32(0) + le32(3) + member("more"), -1, data, crc_error, 1},
        {"wrong ISIZE, then a further member: decoded, its trailer not examined",
         header(0, 1) + deflate_of(data) + le32(reference_crc32(data)) + le32(20) + header(0, 2) + deflate_of("next") +
             le32(0) + le32(0),
         -1, data + "next", incorrect_length, 2},
        {"wrong ISIZE, then a member whose data is corrupt",
         header(0, 1) + deflate_of(data) + le32(reference_crc32(data)) + le32(20) + header(0, 2) + "\x07\0\0\0", -2,
         data, incorrect_length + corrupted, 2},
        {"method other than deflate", header(0, 1, "", 7) + body, -1, "", corrupted, untouched},
        {"header cut short", header(0, 1).substr(0, 7), -1, "", corrupted, untouched},
        {"file name without its end", header(0x08, 1, "name"), -1, "", corrupted, untouched},
        {"extra field longer than the input buffer",
         header(0x04, 1, std::string("\x20\x4e", 2) + std::string(20000, 'e')) + body,   // XLEN 20000
         -1, "", corrupted, untouched},
        {"trailer cut short", header(0, 1) + deflate_of(data) + le32(reference_crc32(data)), -1, data, corrupted, 1},
        {"deflate data ending early", header(0, 1) + deflate_of(data).substr(0, 5), -1, "", unexpected_end, 1},
    };
    // The checks do not abort, so one failing case leaves the others running, and the text in what
    // tells them apart.
    for (auto &c : cases) {
        gunzip_run r = run_gunzip(c.gz);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.mtime, c.mtime) << c.what;
    }
}

// Copied, the bytes after the last member reach the output unchanged,
// whatever they are; the members before them are decoded and checked.
TEST(GzipReader, RestCopied)
{
    const std::string data = "the quick brown fox";
    // Filler larger than one input buffer, with a zero at each index divisible by 7. It starts 0,
    // 31, 62: a zero first, then 0x1f without 0x8b after it, so it neither begins with a signature
    // nor is all zeros.
    std::string mixed;
    for (int i = 0; i < 40000; i++)
        mixed += static_cast<char>(i % 7 == 0 ? 0 : i * 31);
    struct {
        const char *what;
        std::string gz;
        // Bytes that give -3 or are dropped in the test above give 0 here, since they count as
        // output. Errors inside a member, or in its trailer, still give -1 and nothing after them
        // is copied.
        int result;
        std::string out, err;
    } cases[] = {
        {"nothing after the member", member(data), 0, data, ""},
        {"one byte", member(data) + "x", 0, data + "x", ""},
        {"zero bytes", member(data) + std::string(3, '\0'), 0, data + std::string(3, '\0'), ""},
        {"two members, then bytes beyond the input buffer", member("one ") + member(data) + mixed, 0,
         "one " + data + mixed, ""},
        {"zeros, then a member: kept as they are", member(data) + std::string(2, '\0') + member("x"), 0,
         data + std::string(2, '\0') + member("x"), ""},
        {"a damaged member is no rest", member(data) + "\x1f\x8b\x07", -1, data, corrupted},
        {"a bad trailer is still one", header(0, 1) + deflate_of(data) + le32(0) + le32(19) + "x", -1, data,
         crc_error},
    };
    for (auto &c : cases) {
        gunzip_run r = run_gunzip(c.gz, gz_rest::copy);
        EXPECT_EQ(r.result, c.result) << c.what;
        // Compared as a bool so that a failure prints the size instead of tens of thousands of
        // binary bytes.
        EXPECT_TRUE(r.out == c.out) << c.what << ": " << r.out.size() << " bytes";
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

// A read error while topping up the buffer is "read error"; inside a member
// it is followed by "corrupted data". A failed write is reported with the
// system's text.
TEST(GzipReader, ReadAndWriteErrors)
{
    // A directory can be opened for reading, but read() on it fails, which gives a read error
    // without any special device.
    int directory = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    testing::internal::CaptureStderr();
    int result = unpack_gz_stream_with_info(directory, 1, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "strovek: read error\n" + corrupted);
    EXPECT_EQ(result, -1);
    close(directory);

    std::string gz = member("data that cannot be written");
    FILE *in = tmpfile();
    // The function expects its input just after the signature, so the first two bytes are left
    // out.
    fwrite(gz.data() + 2, 1, gz.size() - 2, in);
    // The reader uses the descriptor, not the FILE, so the bytes must leave the stdio buffer
    // first. That moves the shared file offset to the end, hence the seek back.
    fflush(in);
    lseek(fileno(in), 0, SEEK_SET);
    // Writing to a descriptor opened read-only fails with EBADF, whose system text is the one
    // expected below.
    int read_only = open("/dev/null", O_RDONLY);
    testing::internal::CaptureStderr();
    result = unpack_gz_stream_with_info(fileno(in), read_only, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "strovek: write: Bad file descriptor\n");
    EXPECT_EQ(result, -1);
    close(read_only);
    fclose(in);
}

// Every prefix of two members made by gzip: it fails with the message of
// where it ends (header or trailer: "corrupted data"; deflate data:
// "unexpected end of file") and writes only a prefix of the data, except
// where the first member is whole: alone it succeeds, and with one byte
// after it that byte is garbage.
TEST(GzipReader, EveryTruncatedPrefix)
{
    std::string first_data = sample_data(3000, 4), second_data = sample_data(1500, 5);
    // Two levels and two sets of data, so that the members differ and output from the wrong one
    // would show.
    run_result first = run_program({"gzip", "-9", "-n", "-c"}, {.input = first_data});
    run_result second = run_program({"gzip", "-1", "-c"}, {.input = second_data});
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);
    std::string gz = first.out + second.out;
    std::string all = first_data + second_data;
    // The uncut stream must decode first; otherwise failures in the loop would say nothing about
    // the cuts.
    ASSERT_EQ(run_gunzip(gz).out, all);
    // Starts at 2 so that the signature is whole, and stops short of the full stream, which was
    // checked just above.
    for (size_t n = 2; n < gz.size(); n++) {
        gunzip_run r = run_gunzip(gz.substr(0, n));
        // Holds for empty output, and fails if more than the full data was written, because
        // compare then sees different lengths.
        EXPECT_EQ(all.compare(0, r.out.size(), r.out), 0) << n;
        // One byte past the first member is half a signature and counts as garbage. Two bytes past
        // it, the signature is whole, so the cut is an error inside a second member.
        if (n == first.out.size() || n == first.out.size() + 1) {
            bool whole = n == first.out.size();
            EXPECT_EQ(r.result, whole ? 0 : -3) << n;
            EXPECT_EQ(r.err, whole ? "" : garbage) << n;
            EXPECT_EQ(r.out, first_data) << n;
            continue;
        }
        EXPECT_EQ(r.result, -1) << n;
        // Either message passes here, whatever part of the member the cut falls in.
        EXPECT_TRUE(r.err == corrupted || r.err == unexpected_end) << n << ": " << r.err;
    }
}

} // namespace
