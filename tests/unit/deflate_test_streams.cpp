// Test helpers for the deflate decoder (see deflate_test_streams.h).
#include "deflate_test_streams.h"

#include <gtest/gtest.h>

#include "gzip_reader.h"
#include "inflate.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

// Builds deflate and gzip streams bit by bit and runs the decoder on them through temporary files.
// Literal and match steps become symbols, get canonical codes from their lengths and are appended
// by a bit_writer, which fills each byte from its lowest bit up. Block writers share one
// bit_writer, so a block can begin in the middle of a byte. The run helpers collect status, output
// and error text for the tests to compare.
void bit_writer::bits(uint32_t value, unsigned count)
{
    for (unsigned i = 0; i < count; i++) {
        if (free_ == 0) {
            out_.push_back('\0');
            free_ = 8;
        }
        // With free_ at 8 the bit lands in position 0, with free_ at 1 in position 7. From a byte
        // boundary, bits(5, 3) makes 0x05 and leaves free_ at 5.
        if ((value >> i) & 1)
            out_.back() = static_cast<char>(static_cast<unsigned char>(out_.back()) | (1u << (8 - free_)));
        free_--;
    }
}

// Huffman codes go in from their highest bit, unlike plain numbers: code(6, 3) appends 1, 1, 0
// where bits(6, 3) appends 0, 1, 1.
void bit_writer::code(uint32_t code, unsigned length)
{
    for (unsigned i = length; i-- > 0;)
        bits((code >> i) & 1, 1);
}

// The next bit will start a new byte; the bits skipped stay zero. At a byte boundary this adds
// nothing.
void bit_writer::align()
{
    free_ = 0;
}

void bit_writer::bytes(const std::string &data)
{
    align();
    out_ += data;
}

// Shorter codes come first, and symbols of equal length get consecutive codes in symbol order.
// Lengths 2, 1, 3, 3 give the binary codes 10, 0, 110, 111. No length may exceed 16, the last
// index of the arrays.
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t> &lengths)
{
    unsigned count[17] = {};
    for (uint8_t l : lengths)
        count[l]++;
    // Length 0 marks an unused symbol; counting those would shift the first code of every length.
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (unsigned bits = 1; bits <= 16; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s])
            codes[s] = next[lengths[s]]++;
    return codes;
}

std::vector<lz_step> literals(const std::string &text)
{
    std::vector<lz_step> steps;
    for (char ch : text)
        steps.push_back(lit(static_cast<unsigned char>(ch)));
    return steps;
}

std::string lz_expand(const std::vector<lz_step> &steps, std::string history)
{
    for (const lz_step &s : steps) {
        if (s.length == 0) {
            history.push_back(static_cast<char>(s.value));
            continue;
        }
        // Copying one byte at a time lets a match read its own output: after "ab", length 5 at
        // distance 2 appends "ababa".
        for (unsigned i = 0; i < s.length; i++)
            history.push_back(history[history.size() - s.value]);
    }
    return history;
}

// Symbols 286 and 287 must be included: without them the 9-bit codes would start at 396 instead of
// 400.
std::vector<uint8_t> fixed_lit_lengths()
{
    std::vector<uint8_t> l(288);
    for (unsigned i = 0; i < 288; i++)
        l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

std::vector<uint8_t> fixed_dist_lengths()
{
    return std::vector<uint8_t>(30, 5);
}

namespace {

// RFC 1951 3.2.5, written out again here so the tests do not lean on the
// decoder's own tables.
const unsigned length_bases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const unsigned distance_bases[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                     193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// The index is the symbol minus 257. From index 8 on, every four symbols add one bit: 8 gives 1,
// 27 gives 5. Index 28 is length 258 alone and needs none.
unsigned length_extra_bits(unsigned index)
{
    return index < 8 || index == 28 ? 0 : (index - 4) / 4;
}

unsigned distance_extra_bits(unsigned index)
{
    return index < 4 ? 0 : (index - 2) / 2;
}

void put_symbol(bit_writer &w, const std::vector<uint8_t> &lengths, const std::vector<uint32_t> &codes, unsigned s)
{
    if (s >= lengths.size() || lengths[s] == 0)
        ADD_FAILURE() << "symbol " << s << " has no code";
    else
        w.code(codes[s], lengths[s]);
}

} // namespace

// Takes the last symbol whose base is not above the length, and the remainder goes into extra.
// Length 20 gives symbol 269 with 2 extra bits holding 1. The length must be at least 3, the
// lowest base.
unsigned length_symbol(unsigned length, unsigned *extra_bits, unsigned *extra)
{
    unsigned li = 28;
    if (length != 258)
        while (length_bases[li] > length)
            li--;
    *extra_bits = length_extra_bits(li);
    *extra = length - length_bases[li];
    return 257 + li;
}

// Distance 100 gives symbol 13, whose base is 97, with 5 extra bits holding 3. The distance must
// be at least 1.
unsigned distance_symbol(unsigned distance, unsigned *extra_bits, unsigned *extra)
{
    unsigned di = 29;
    while (distance_bases[di] > distance)
        di--;
    *extra_bits = distance_extra_bits(di);
    *extra = distance - distance_bases[di];
    return di;
}

// A match is sent as length code, its extra bits, distance code, its extra bits. The codes are
// derived from the lengths given, so a decoder needs the same lengths to read them.
void write_coded_steps(bit_writer &w, const std::vector<uint8_t> &lit_lengths, const std::vector<uint8_t> &dist_lengths,
                       const std::vector<lz_step> &steps)
{
    std::vector<uint32_t> lit_codes = canonical_codes(lit_lengths);
    std::vector<uint32_t> dist_codes = canonical_codes(dist_lengths);
    for (const lz_step &s : steps) {
        if (s.length == 0) {
            put_symbol(w, lit_lengths, lit_codes, s.value);
            continue;
        }
        unsigned extra_bits, extra;
        put_symbol(w, lit_lengths, lit_codes, length_symbol(s.length, &extra_bits, &extra));
        w.bits(extra, extra_bits);
        put_symbol(w, dist_lengths, dist_codes, distance_symbol(s.value, &extra_bits, &extra));
        w.bits(extra, extra_bits);
    }
    put_symbol(w, lit_lengths, lit_codes, 256);
}

// Each leaf's depth in the Huffman tree is its code length. If the deepest exceeds the limit, the
// frequencies are flattened and the tree is built again. Symbols with frequency 0 keep length 0.
std::vector<uint8_t> huffman_lengths(std::vector<unsigned> freq, unsigned limit)
{
    for (;;) {
        // Nodes: leaves first, then merged nodes; parent links give depths.
        std::vector<unsigned long> weight;
        std::vector<int> parent;
        std::vector<int> live;
        for (size_t s = 0; s < freq.size(); s++) {
            // Unused symbols get a node too, so that a leaf's index equals its symbol number.
            weight.push_back(freq[s]);
            parent.push_back(-1);
            if (freq[s])
                live.push_back(static_cast<int>(s));
        }
        std::vector<uint8_t> lengths(freq.size());
        // A lone symbol would be the root at depth 0, which means unused, so it gets one bit.
        if (live.size() == 1) {
            lengths[live[0]] = 1;
            return lengths;
        }
        while (live.size() > 1) {
            std::sort(live.begin(), live.end(), [&](int a, int b) { return weight[a] > weight[b]; });
            int a = live.back();
            live.pop_back();
            int b = live.back();
            live.pop_back();
            weight.push_back(weight[a] + weight[b]);
            parent.push_back(-1);
            parent[a] = parent[b] = static_cast<int>(weight.size() - 1);
            live.push_back(static_cast<int>(weight.size() - 1));
        }
        unsigned longest = 0;
        for (size_t s = 0; s < freq.size(); s++) {
            if (!freq[s])
                continue;
            unsigned depth = 0;
            for (int n = static_cast<int>(s); parent[n] >= 0; n = parent[n])
                depth++;
            lengths[s] = static_cast<uint8_t>(depth);
            longest = depth > longest ? depth : longest;
        }
        if (longest <= limit)
            return lengths;
        // Halving narrows the spread, and adding 1 keeps used symbols above zero: 1000 and 1
        // become 501 and 1.
        for (unsigned &f : freq)
            if (f)
                f = f / 2 + 1;
    }
}

void write_dynamic_block_for(bit_writer &w, bool final, const std::vector<lz_step> &steps)
{
    std::vector<unsigned> lit_freq(286), dist_freq(30);
    // The end-of-block symbol needs a code although no step mentions it.
    lit_freq[256] = 1;
    for (const lz_step &s : steps) {
        unsigned extra_bits, extra;
        if (s.length == 0) {
            lit_freq[s.value]++;
        } else {
            lit_freq[length_symbol(s.length, &extra_bits, &extra)]++;
            dist_freq[distance_symbol(s.value, &extra_bits, &extra)]++;
        }
    }
    std::vector<uint8_t> lit_lengths = huffman_lengths(lit_freq, 15);
    // A block of literals only still sends one distance code.
    bool any_distance = false;
    for (unsigned f : dist_freq)
        any_distance |= f != 0;
    if (!any_distance)
        dist_freq[0] = 1;
    std::vector<uint8_t> dist_lengths = huffman_lengths(dist_freq, 15);
    while (lit_lengths.size() > 257 && lit_lengths.back() == 0)
        lit_lengths.pop_back();
    while (dist_lengths.size() > 1 && dist_lengths.back() == 0)
        dist_lengths.pop_back();
    write_dynamic_block(w, final, lit_lengths, dist_lengths, steps);
}

// LEN has 16 bits, so data may hold at most 65535 bytes. Three bytes give LEN 0x0003 and NLEN
// 0xfffc.
void write_stored_block(bit_writer &w, bool final, const std::string &data)
{
    w.bits(final, 1);                               // BFINAL
    w.bits(0, 2);                                   // BTYPE stored
    w.align();
    w.bits(static_cast<uint32_t>(data.size()), 16);                  // LEN
    w.bits(static_cast<uint32_t>(~data.size()) & 0xffff, 16);       // NLEN
    w.bytes(data);
}

void write_fixed_block(bit_writer &w, bool final, const std::vector<lz_step> &steps)
{
    w.bits(final, 1);   // BFINAL
    w.bits(1, 2);       // BTYPE fixed
    write_coded_steps(w, fixed_lit_lengths(), fixed_dist_lengths(), steps);
}

// Counts and items are written as given and not compared, so a caller can also build a header that
// contradicts itself.
void write_dynamic_header(bit_writer &w, bool final, unsigned lit_count, unsigned dist_count,
                          const std::vector<uint8_t> &cl_lengths, unsigned cl_count, const std::vector<cl_symbol> &items)
{
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.bits(final, 1);                 // BFINAL
    w.bits(2, 2);                     // BTYPE dynamic
    w.bits(lit_count - 257, 5);       // HLIT
    w.bits(dist_count - 1, 5);        // HDIST
    w.bits(cl_count - 4, 4);          // HCLEN
    // cl_count counts places in order, not symbols: 4 sends the lengths of 16, 17, 18 and 0.
    for (unsigned i = 0; i < cl_count; i++)
        w.bits(cl_lengths[order[i]], 3);
    std::vector<uint32_t> cl_codes = canonical_codes(cl_lengths);
    for (const cl_symbol &item : items) {
        w.code(cl_codes[item.symbol], cl_lengths[item.symbol]);
        // The extra value is the raw field: 0 after symbol 18 stands for eleven zero lengths.
        if (item.symbol == 16)
            w.bits(item.extra, 2);
        else if (item.symbol == 17)
            w.bits(item.extra, 3);
        else if (item.symbol == 18)
            w.bits(item.extra, 7);
    }
}

// Sends every length as its own symbol, without repeats. Lengths must stay at or below 15, because
// 16 to 18 are the repeat symbols.
void write_dynamic_block(bit_writer &w, bool final, const std::vector<uint8_t> &lit_lengths,
                         const std::vector<uint8_t> &dist_lengths, const std::vector<lz_step> &steps)
{
    // A complete code-length code: thirteen 4-bit and six 5-bit codes.
    std::vector<uint8_t> cl_lengths(19, 4);
    // Thirteen codes worth 1/16 and six worth 1/32 add up to exactly 1.
    for (unsigned s : {2u, 3u, 14u, 1u, 15u, 13u})
        cl_lengths[s] = 5;
    std::vector<cl_symbol> items;
    for (uint8_t l : lit_lengths)
        items.push_back({l, 0});
    for (uint8_t l : dist_lengths)
        items.push_back({l, 0});
    write_dynamic_header(w, final, static_cast<unsigned>(lit_lengths.size()), static_cast<unsigned>(dist_lengths.size()),
                         cl_lengths, 19, items);
    write_coded_steps(w, lit_lengths, dist_lengths, steps);
}

namespace {

FILE *file_with(const std::string &contents)
{
    FILE *f = tmpfile();
    if (!f)
        abort();
    if (!contents.empty() && fwrite(contents.data(), 1, contents.size(), f) != contents.size())
        abort();
    // The decoder reads through the descriptor, so buffered bytes must reach the file and the
    // offset must return to 0 first.
    fflush(f);
    rewind(f);
    return f;
}

std::string contents_of(FILE *f)
{
    std::string data;
    lseek(fileno(f), 0, SEEK_SET);
    char buffer[65536];
    ssize_t n;
    while ((n = read(fileno(f), buffer, sizeof buffer)) > 0)
        data.append(buffer, n);
    return data;
}

} // namespace

// GoogleTest picks this overload by argument type when it prints a failed comparison. The names
// are indexed by the enum's numeric value, so their order must match it; a value beyond the table
// prints as "?".
void PrintTo(inflate_error error, std::ostream *os)
{
    static const char *const names[] = {
        "none", "input_ended", "read_failed", "bad_block_type", "stored_length_mismatch",
        "too_many_literal_codes", "too_many_distance_codes", "code_length_code_unusable",
        "code_length_code_incomplete", "bad_code_length_symbol", "code_length_repeat_overflow",
        "missing_end_of_block", "literal_code_oversubscribed", "literal_code_incomplete",
        "distance_code_oversubscribed", "distance_code_incomplete", "bad_literal_length_symbol",
        "bad_distance_symbol", "distance_too_far"};
    auto index = static_cast<size_t>(error);
    *os << (index < sizeof names / sizeof *names ? names[index] : "?");
}

inflate_run run_inflate(const std::string &stream, const std::string &after)
{
    FILE *in = file_with(stream + after);
    FILE *out = tmpfile();
    inflate_context c{};
    std::vector<unsigned char> buffer(INFLATE_IN_BUF_SIZE);
    c.in_buf = buffer.data();
    inflate_run run;
    testing::internal::CaptureStderr();
    run.result = inflate_to_fd(&c, fileno(in), fileno(out));
    run.err = testing::internal::GetCapturedStderr();
    run.out = contents_of(out);
    run.crc = ~c.crc_register;
    run.total_out = c.total_out;
    run.error = c.error;
    if (run.result == 0) {
        // The decoder may have read past the end of the stream. What it left in the buffer comes
        // first, then what the descriptor still holds, so the pieces join in input order.
        run.rest.assign(reinterpret_cast<char *>(c.in_buf) + c.in_pos, c.in_end - c.in_pos);
        char more[4096];
        ssize_t n;
        while ((n = read(fileno(in), more, sizeof more)) > 0)
            run.rest.append(more, n);
    }
    fclose(in);
    fclose(out);
    return run;
}

gunzip_run run_gunzip(const std::string &gz, gz_rest rest)
{
    FILE *in = file_with(gz);
    FILE *out = tmpfile();
    // The reader starts behind the two magic bytes; input too short to have them is read from the
    // start.
    lseek(fileno(in), gz.size() >= 2 ? 2 : 0, SEEK_SET);
    source_info info{0xdeadbeefu};   // shows whether the reader stored a value
    gunzip_run run;
    testing::internal::CaptureStderr();
    run.result = unpack_gz_stream_with_info(fileno(in), fileno(out), &info, rest);
    run.err = testing::internal::GetCapturedStderr();
    run.out = contents_of(out);
    run.mtime = info.mtime;
    fclose(in);
    fclose(out);
    return run;
}

// Works without a table, so a wrong table entry cannot spoil the expected value as well. Empty
// data gives 0.
uint32_t reference_crc32(const std::string &data)
{
    uint32_t crc = 0xffffffffu;
    for (unsigned char b : data) {
        crc ^= b;
        // The mask 0u - (crc & 1) is all ones when the bit shifted out is 1 and zero otherwise.
        for (int i = 0; i < 8; i++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// The lowest byte comes first: 0x12345678 gives 78 56 34 12.
std::string le32(uint32_t value)
{
    std::string s;
    for (int i = 0; i < 4; i++)
        s.push_back(static_cast<char>(value >> (8 * i)));
    return s;
}

// The trailer is computed from data alone and deflate is not checked against it, so passing
// different data yields a member whose checksum disagrees with its contents.
std::string gzip_member(const std::string &deflate, const std::string &data, uint32_t mtime)
{
    std::string header = "\x1f\x8b\x08";   // ID1 ID2 CM=deflate
    // Appended separately because a zero byte inside the literal would end the string there.
    header.push_back('\0');                 // FLG: none
    header += le32(mtime);                  // MTIME
    header.push_back('\0');                 // XFL
    header.push_back('\3');                 // OS: Unix
    return header + deflate + le32(reference_crc32(data)) + le32(static_cast<uint32_t>(data.size()));
}
