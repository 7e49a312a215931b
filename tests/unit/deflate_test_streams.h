// Test helpers for the deflate decoder: a bit writer for hand-built streams
// (stored, fixed and dynamic blocks, field by field), a reference LZ77
// expansion, and harnesses that run the decoder and the gzip reader on bytes.
#pragma once

#include "gzip_reader.h"
#include "inflate.h"

#include <ostream>
#include <stdint.h>
#include <string>
#include <vector>

// Packs bits as RFC 1951 does: the first bit of the stream is bit 0 of the
// first byte.
class bit_writer {
public:
    // The low `count` bits of value, lowest first (header fields, extra bits).
    void bits(uint32_t value, unsigned count);
    // A Huffman code of `length` bits, most significant code bit first.
    void code(uint32_t code, unsigned length);
    // Zero bits up to the next byte boundary.
    void align();
    void bytes(const std::string &data);
    unsigned bit_length() const { return static_cast<unsigned>(out_.size() * 8 - free_); }
    // The bytes so far, the last one padded with zero bits.
    std::string str() const { return out_; }

private:
    std::string out_;
    unsigned free_ = 0;   // unused high bits of the last byte
};

// Canonical Huffman codes (RFC 1951 3.2.2) of a list of code lengths.
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t> &lengths);

// One LZ77 step: a literal byte (length 0) or a match of `length` bytes
// `distance` back.
struct lz_step {
    unsigned length;
    unsigned value;   // the byte of a literal, the distance of a match
};
inline lz_step lit(unsigned char byte) { return {0, byte}; }
inline lz_step match(unsigned length, unsigned distance) { return {length, distance}; }
std::vector<lz_step> literals(const std::string &text);

// What the steps produce after `history`.
std::string lz_expand(const std::vector<lz_step> &steps, std::string history = "");

// The literal/length and distance code lengths of the fixed code.
std::vector<uint8_t> fixed_lit_lengths();
std::vector<uint8_t> fixed_dist_lengths();

// Block writers. A coded block writes its steps and the end-of-block code
// with the given code lengths (which must give every used symbol a code).
void write_stored_block(bit_writer &w, bool final, const std::string &data);
void write_fixed_block(bit_writer &w, bool final, const std::vector<lz_step> &steps);
void write_coded_steps(bit_writer &w, const std::vector<uint8_t> &lit_lengths, const std::vector<uint8_t> &dist_lengths,
                       const std::vector<lz_step> &steps);
// A dynamic block header whose code lengths are sent one code-length symbol
// each, through a complete code-length code; then the steps.
void write_dynamic_block(bit_writer &w, bool final, const std::vector<uint8_t> &lit_lengths,
                         const std::vector<uint8_t> &dist_lengths, const std::vector<lz_step> &steps);

// A dynamic block whose codes are Huffman codes (at most 15 bits) of the
// steps' own symbol frequencies, as an encoder would choose them.
void write_dynamic_block_for(bit_writer &w, bool final, const std::vector<lz_step> &steps);
std::vector<uint8_t> huffman_lengths(std::vector<unsigned> freq, unsigned limit);

// A code-length symbol with its extra bits, for hand-made dynamic headers.
struct cl_symbol {
    unsigned symbol;
    unsigned extra;   // repeat count field of 16, 17, 18
};
// The raw dynamic block header: the final bit, type 2, HLIT, HDIST, HCLEN,
// the code-length code lengths (indexed by symbol, sent in the format's
// order) and the code-length symbols coded with them.
void write_dynamic_header(bit_writer &w, bool final, unsigned lit_count, unsigned dist_count,
                          const std::vector<uint8_t> &cl_lengths, unsigned cl_count, const std::vector<cl_symbol> &items);

// Prints a rejection reason by name in test failures.
void PrintTo(inflate_error error, std::ostream *os);

// Runs the raw decoder on `stream` followed by `after` (both in one file).
struct inflate_run {
    int result = 0;
    std::string out;
    std::string err;
    std::string rest;        // unread input from the decoder's position on
    uint32_t crc = 0;        // complement of the CRC register
    uint64_t total_out = 0;
    inflate_error error = inflate_error::none;   // why decoding was abandoned
};
inflate_run run_inflate(const std::string &stream, const std::string &after = "");

// Runs the gzip reader on `gz` with its first two bytes already consumed, as
// its callers do, with `rest` for the bytes after the last member.
struct gunzip_run {
    int result = 0;
    std::string out;
    std::string err;
    uint32_t mtime = 0;
};
gunzip_run run_gunzip(const std::string &gz, gz_rest rest = gz_rest::check);

// A gzip member around a raw deflate stream: header fields as given, then
// CRC-32 and ISIZE of `data` (or the values given).
std::string gzip_member(const std::string &deflate, const std::string &data, uint32_t mtime = 0);
uint32_t reference_crc32(const std::string &data);
std::string le32(uint32_t value);
