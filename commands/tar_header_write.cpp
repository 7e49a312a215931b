// Writing tar header blocks: number fields, the checksum seal and GNU
// long-name records.
#include "tar_create.h"

#include "tar_format.h"
#include "xfuncs.h"

#include <string.h>

void write_tar_data_padding(int out_fd, uint64_t data_size)
{
    size_t pad = (tar::BLOCK_SIZE - data_size % tar::BLOCK_SIZE) % tar::BLOCK_SIZE;
    tar_output_zeros(out_fd, pad);
}

void format_octal_field(char *destination, size_t width, uint64_t value)
{
    // The lowest width octal digits, zero-padded; a leading '0' among them
    // means the value fits in width-1 digits, which are then followed by a
    // NUL. (Text formatting would do the same at many times the cost, for
    // six fields of every member.)
    char digits[32];
    if (width == 0 || width > sizeof digits)
        return;
    for (size_t i = width; i-- > 0;) {
        digits[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    if (digits[0] == '0') {
        memcpy(destination, digits + 1, width - 1);
        destination[width - 1] = '\0';
    } else {
        memcpy(destination, digits, width);
    }
}

void write_tar_number(char *block, tar::field f, int64_t value)
{
    // Values that octal text cannot hold in the field (negative times, sizes
    // from 64 GiB, ids beyond eight digits) go in base 256: big-endian two's
    // complement with the top bit of the first byte set.
    uint64_t octal_limit = 1ull << (3 * f.width);
    if (value >= 0 && static_cast<uint64_t>(value) < octal_limit) {
        format_octal_field(tar::at(block, f), f.width, static_cast<uint64_t>(value));
        return;
    }
    unsigned char *bytes = reinterpret_cast<unsigned char *>(tar::at(block, f));
    uint64_t bits = static_cast<uint64_t>(value);
    for (size_t i = f.width; i-- > 0;) {
        bytes[i] = static_cast<unsigned char>(bits);
        bits = value < 0 ? (bits >> 8) | (0xffull << 56) : bits >> 8;
    }
    bytes[0] |= 0x80;
}

void seal_and_write_header(int out_fd, char *block)
{
    memcpy(tar::at(block, tar::MAGIC), tar::OLD_GNU_MAGIC_AND_VERSION, sizeof tar::OLD_GNU_MAGIC_AND_VERSION);
    memset(tar::at(block, tar::CHKSUM), ' ', tar::CHKSUM.width);
    // Six digits and a NUL; the eighth byte keeps its space.
    format_octal_field(tar::at(block, tar::CHKSUM), tar::CHKSUM.width - 1, tar::header_checksum(block));
    tar_output_write(out_fd, block, tar::BLOCK_SIZE);
}

void write_long_name_record(int out_fd, char type, const char *text, bool is_directory)
{
    size_t text_length = strlen(text);
    uint64_t data_size = static_cast<uint64_t>(text_length) + 1 + (is_directory ? 1 : 0);

    char block[tar::BLOCK_SIZE] = {};
    strcpy(tar::at(block, tar::NAME), "././@LongLink");
    format_octal_field(tar::at(block, tar::MODE), tar::MODE.width, 0);
    format_octal_field(tar::at(block, tar::UID), tar::UID.width, 0);
    format_octal_field(tar::at(block, tar::GID), tar::GID.width, 0);
    format_octal_field(tar::at(block, tar::MTIME), tar::MTIME.width, 0);
    write_tar_number(block, tar::SIZE, static_cast<int64_t>(data_size));
    *tar::at(block, tar::TYPEFLAG) = type;
    seal_and_write_header(out_fd, block);

    if (is_directory) {
        tar_output_write(out_fd, text, text_length);
        tar_output_write(out_fd, "/", 2);
    } else {
        tar_output_write(out_fd, text, text_length + 1);
    }
    write_tar_data_padding(out_fd, data_size);
}
