// The tests' bzip2 writer: every stage of the format in its plainest form.
#include "bzip2_writer.h"

#include "bzip2_format.h"

#include <algorithm>
#include <numeric>
#include <stdlib.h>
#include <string.h>

// Writes the low n bits of value, highest first: put(3, 2) gives 0, 1, 0.
void bit_writer::put(int n, uint64_t value)
{
    for (int i = n - 1; i >= 0; i--)
        put_bit((value >> i) & 1);
}

void bit_writer::put_bits(const std::string &bits)
{
    for (char c : bits)
        put_bit(c == '1');
}

std::string bit_writer::finish()
{
    // Padding leaves count_ at a multiple of 8, so a second call returns the same bytes.
    while (count_ % 8)
        put_bit(0);
    return bytes_;
}

void bit_writer::put_bit(bool bit)
{
    // A byte is added only when its first bit arrives; later bits are set in it from 0x80
    // downwards.
    if (count_ % 8 == 0)
        bytes_ += '\0';
    if (bit)
        bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (count_ % 8)));
    count_++;
}

uint32_t bzip2_crc(const std::string &data)
{
    uint32_t crc = 0xffffffffu;
    for (unsigned char byte : data) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; bit++)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return ~crc;
}

namespace {

// The first coding of a block: 4 to 255 equal bytes become four of them and
// a count of the rest.
std::string code_runs(const std::string &data)
{
    std::string coded;
    for (size_t i = 0; i < data.size();) {
        size_t run = 1;
        // The cap keeps the count within 0 to 251. A run of 300 becomes four bytes and 251, then
        // four bytes and 41; a run of exactly 4 still gets a count of 0.
        while (i + run < data.size() && run < 255 && data[i + run] == data[i])
            run++;
        coded.append(std::min<size_t>(run, 4), data[i]);
        if (run >= 4)
            coded += static_cast<char>(run - 4);
        i += run;
    }
    return coded;
}

// Flips the low bit of bytes at distances taken from the table, which starts over when used up.
// Flipping twice restores the byte, so a decoder undoes this with the same walk.
void randomise(std::string &coded)
{
    size_t flip_at = bzip2::RANDOM_DISTANCES[0] - 2;
    for (int next = 1; flip_at < coded.size(); next = (next + 1) % bzip2::RANDOM_DISTANCE_COUNT) {
        coded[flip_at] = static_cast<char>(coded[flip_at] ^ 1);
        flip_at += bzip2::RANDOM_DISTANCES[next];
    }
}

// The zero-run digits of a run of n: bijective base 2, least significant first.
void put_zero_run(std::vector<int> &symbols, size_t n)
{
    // For n = 5: odd gives RUNA and leaves 2, even gives RUNB and leaves 0, which reads back as 1
    // * 1 + 2 * 2. A run of 0 adds nothing.
    for (; n > 0; n = (n - 1) / 2)
        symbols.push_back(n % 2 ? 0 : 1); // RUNA : RUNB
}

void write_block(bit_writer &w, const bzip2_block &b)
{
    std::string p = code_runs(b.data);
    if (p.empty() || p.size() > 900000)
        abort(); // no block of the format

    if (b.randomised)
        randomise(p);

    // Rotations in sorted order; the origin is where the unrotated block went.
    const size_t n = p.size();
    // Doubling the block makes the rotation starting at a the n contiguous bytes from there, so
    // memcmp needs no wrapping.
    const std::string twice = p + p;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t c) {
        int d = memcmp(twice.data() + a, twice.data() + c, n);
        // Repetitive data has equal rotations; the index breaks the tie so that the order is
        // fixed.
        return d < 0 || (d == 0 && a < c);
    });
    size_t origin = std::find(order.begin(), order.end(), 0) - order.begin();

    bool used[256] = {};
    for (unsigned char c : p)
        used[c] = true;
    unsigned char index_of[256];
    int used_count = 0;
    for (int v = 0; v < 256; v++) {
        if (used[v])
            index_of[v] = static_cast<unsigned char>(used_count++);
    }
    // Move-to-front over the last column, zeros as runs.
    std::vector<int> mtf(used_count), symbols;
    std::iota(mtf.begin(), mtf.end(), 0);
    size_t zeros = 0;
    for (size_t r = 0; r < n; r++) {
        // The last byte of a rotation is the one before its start; adding n keeps start 0 from
        // going below zero.
        int index = index_of[static_cast<unsigned char>(p[(order[r] + n - 1) % n])];
        auto at = std::find(mtf.begin(), mtf.end(), index);
        int position = static_cast<int>(at - mtf.begin());
        if (position == 0) {
            zeros++;
            continue;
        }
        put_zero_run(symbols, zeros);
        zeros = 0;
        // Symbols 0 and 1 are the run digits, so position 1 becomes symbol 2.
        symbols.push_back(position + 1);
        mtf.erase(at);
        mtf.insert(mtf.begin(), index);
    }
    put_zero_run(symbols, zeros);
    // Two run digits, used_count - 1 nonzero positions and the end mark.
    const int symbol_count = used_count + 2;
    symbols.push_back(symbol_count - 1); // end of block

    w.put(24, bzip2::BLOCK_MAGIC_HIGH);
    w.put(24, bzip2::BLOCK_MAGIC_LOW);
    // Taken over the original data, before run coding and randomising.
    w.put(32, bzip2_crc(b.data));
    w.put(1, b.randomised);
    w.put(24, origin);
    // Two-level map of the bytes in use: 0x61 sets 0x0200 in ranges and 0x4000 in values[6].
    unsigned ranges = 0, values[16] = {};
    for (int v = 0; v < 256; v++) {
        if (used[v]) {
            ranges |= 0x8000u >> (v / 16);
            values[v / 16] |= 0x8000u >> (v % 16);
        }
    }
    w.put(16, ranges);
    for (int r = 0; r < 16; r++) {
        if (ranges & (0x8000u >> r))
            w.put(16, values[r]);
    }
    // Two groups with one code of equal lengths; every selector picks the first.
    int length = 1;
    // The shortest length with room for every symbol: 3 symbols need 2 bits, 258 need 9. With
    // equal lengths, codes are handed out in symbol order, so a symbol's number is its code.
    while ((1 << length) < symbol_count)
        length++;
    // One selector per 50 symbols, rounded up, the end mark included.
    size_t selectors = (symbols.size() + 49) / 50;
    w.put(3, 2);
    w.put(15, selectors);
    for (size_t i = 0; i < selectors; i++)
        w.put(1, 0);
    for (int g = 0; g < 2; g++) {
        w.put(5, length);
        // Each 0 bit means that the symbol keeps the current length.
        w.put_bits(std::string(symbol_count, '0'));
    }
    for (int symbol : symbols)
        w.put(length, symbol);
}

} // namespace

std::string write_bzip2(const std::vector<bzip2_block> &blocks)
{
    bit_writer w;
    for (char c : std::string("BZh9"))
        w.put(8, static_cast<unsigned char>(c));
    uint32_t stream_crc = 0;
    for (const bzip2_block &b : blocks) {
        write_block(w, b);
        // Rotating before each XOR makes the stream's CRC depend on the order of the blocks;
        // without blocks it stays 0.
        stream_crc = ((stream_crc << 1) | (stream_crc >> 31)) ^ bzip2_crc(b.data);
    }
    w.put(24, bzip2::END_MAGIC_HIGH);
    w.put(24, bzip2::END_MAGIC_LOW);
    w.put(32, stream_crc);
    return w.finish();
}
