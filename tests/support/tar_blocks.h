// Hand-built tar header blocks for tests: fields are set by name from the
// shared block layout, the checksum is filled in last.
#pragma once

#include "tar_format.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <string_view>

class tar_block {
public:
    // Bytes exactly as given, the rest of the field left zero.
    tar_block &text(tar::field f, std::string_view value)
    {
        memset(bytes_ + f.offset, 0, f.width);
        memcpy(bytes_ + f.offset, value.data(), value.size() < f.width ? value.size() : f.width);
        return *this;
    }
    // The usual encoding: width-1 zero-padded octal digits and a NUL.
    tar_block &octal(tar::field f, uint64_t value)
    {
        char digits[32];
        snprintf(digits, sizeof digits, "%0*llo", static_cast<int>(f.width - 1),
                 static_cast<unsigned long long>(value));
        return text(f, std::string_view(digits, f.width - 1));
    }
    tar_block &typeflag(char kind)
    {
        bytes_[tar::TYPEFLAG.offset] = kind;
        return *this;
    }
    // A checksum field of the caller's own (left as is by block()).
    tar_block &checksum_text(std::string_view value)
    {
        text(tar::CHKSUM, value);
        own_checksum_ = true;
        return *this;
    }
    unsigned checksum() const { return tar::header_checksum(bytes_); }

    // The 512 bytes, with the checksum as GNU tar writes it: six digits, NUL,
    // space.
    std::string block() const
    {
        tar_block copy = *this;
        if (!own_checksum_) {
            char digits[8];
            snprintf(digits, sizeof digits, "%06o", checksum());
            memcpy(copy.bytes_ + tar::CHKSUM.offset, digits, 7);
            copy.bytes_[tar::CHKSUM.offset + 7] = ' ';
        }
        return std::string(copy.bytes_, tar::BLOCK_SIZE);
    }

private:
    char bytes_[tar::BLOCK_SIZE] = {};
    bool own_checksum_ = false;
};

// A POSIX ustar header: name, kind and size as given; mode 0644, owner 0/0,
// mtime 1000000000, magic "ustar" NUL, version "00".
inline tar_block ustar_header(std::string_view name, char kind = tar::REGULAR, uint64_t size = 0)
{
    tar_block b;
    b.text(tar::NAME, name)                             // path, NUL-padded
        .octal(tar::MODE, 0644)                         // permission bits
        .octal(tar::UID, 0)                             // owner
        .octal(tar::GID, 0)                             // group
        .octal(tar::SIZE, size)                         // bytes of data after the header
        .octal(tar::MTIME, 1000000000)                  // 2001-09-09 01:46:40 UTC
        .typeflag(kind)                                 // kind of entry
        .text(tar::MAGIC, std::string_view("ustar\0", 6)) // POSIX magic
        .text(tar::VERSION, "00");                      // POSIX version
    // linkname, uname, gname, devmajor, devminor and prefix stay NUL; the
    // checksum is computed by block().
    return b;
}

// Member data padded with zeros to whole blocks.
inline std::string tar_data(std::string_view data)
{
    std::string padded(data);
    padded.resize((data.size() + tar::BLOCK_SIZE - 1) / tar::BLOCK_SIZE * tar::BLOCK_SIZE, '\0');
    return padded;
}

// The two zero blocks that end an archive.
inline std::string tar_end()
{
    return std::string(2 * tar::BLOCK_SIZE, '\0');
}

// One member: header and padded data.
inline std::string tar_member(const tar_block &header, std::string_view data = {})
{
    return header.block() + tar_data(data);
}
