// A bzip2 writer for tests: bit streams written field by field, and whole
// streams of blocks, randomised ones among them, which Debian's bzip2 never
// writes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

// Bits most significant first, as bzip2 packs them.
class bit_writer {
public:
    void put(int n, uint64_t value);
    // A string of '0' and '1'.
    void put_bits(const std::string &bits);
    // The bytes, the last one padded with 0 bits.
    std::string finish();

private:
    void put_bit(bool bit);
    std::string bytes_;
    size_t count_ = 0;
};

// bzip2's CRC: most significant bit first, polynomial 0x04C11DB7, register
// started at all ones and complemented at the end.
uint32_t bzip2_crc(const std::string &data);

struct bzip2_block {
    std::string data; // what the block decodes to (at most some 700 kB)
    bool randomised = false;
};

// A complete stream, "BZh9" first: each block sorted here (the
// Burrows-Wheeler transform by plain sorting of rotations, fine for test
// sizes but slow on long repeats), coded with one code of equal lengths, the
// CRCs computed.
std::string write_bzip2(const std::vector<bzip2_block> &blocks);
