/* The tar header block: field offsets and widths, magic values and kinds of
 * entry. The reader and the writer both use these definitions. */
#pragma once

#include <stddef.h>

namespace tar {

inline constexpr size_t BLOCK_SIZE = 512;

struct field {
    size_t offset;
    size_t width;
};

/* The ustar header block layout (POSIX.1-1988, with the GNU "ustar  " magic). */
inline constexpr field NAME{0, 100};
inline constexpr field MODE{100, 8};
inline constexpr field UID{108, 8};
inline constexpr field GID{116, 8};
inline constexpr field SIZE{124, 12};
inline constexpr field MTIME{136, 12};
inline constexpr field CHKSUM{148, 8};
inline constexpr field TYPEFLAG{156, 1};
inline constexpr field LINKNAME{157, 100};
inline constexpr field MAGIC{257, 6};
inline constexpr field VERSION{263, 2};
inline constexpr field UNAME{265, 32};
inline constexpr field GNAME{297, 32};
inline constexpr field DEVMAJOR{329, 8};
inline constexpr field DEVMINOR{337, 8};
inline constexpr field PREFIX{345, 155};
static_assert(PREFIX.offset + PREFIX.width == 500);

/* The old GNU header of a sparse member (typeflag 'S') has no prefix: from
 * offset 386 it holds the first four entries of the map of data parts (each an
 * offset and a size, 12-byte numbers), a flag saying that extension blocks
 * follow, and the file's real size. Each extension block holds 21 more entries
 * and its own flag at offset 504. */
inline constexpr size_t GNU_SPARSE_ENTRY_SIZE = 24; /* offset[12], numbytes[12] */
inline constexpr field GNU_SPARSE_MAP{386, 4 * GNU_SPARSE_ENTRY_SIZE};
inline constexpr field GNU_IS_EXTENDED{482, 1};
inline constexpr field GNU_REAL_SIZE{483, 12};
inline constexpr field GNU_EXTENSION_MAP{0, 21 * GNU_SPARSE_ENTRY_SIZE};
inline constexpr field GNU_EXTENSION_IS_EXTENDED{504, 1};
static_assert(GNU_SPARSE_MAP.offset + GNU_SPARSE_MAP.width == GNU_IS_EXTENDED.offset);
static_assert(GNU_EXTENSION_MAP.width == GNU_EXTENSION_IS_EXTENDED.offset);

/* The reader accepts any magic beginning with these five bytes. */
inline constexpr char MAGIC_PREFIX[] = "ustar";
/* The writer's form: "ustar" and a space, then version " " and NUL. */
inline constexpr char OLD_GNU_MAGIC_AND_VERSION[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', '\0'};

/* typeflag values */
inline constexpr char REGULAR = '0';
inline constexpr char HARD_LINK = '1';
inline constexpr char SYMLINK = '2';
inline constexpr char CHAR_DEVICE = '3';
inline constexpr char BLOCK_DEVICE = '4';
inline constexpr char DIRECTORY = '5';
inline constexpr char FIFO = '6';
inline constexpr char CONTIGUOUS = '7';
inline constexpr char LONG_NAME = 'L';   /* GNU: data is the next member's path */
inline constexpr char LONG_LINK = 'K';   /* GNU: data is the next member's link target */

inline constexpr char GNU_SPARSE = 'S'; /* old GNU: a regular file with a map of data parts */

/* Kinds a reader may pass over: GNU directory dumps, multi-volume
 * continuations, old GNU name records and volume labels. A per-file extended
 * header ('x') holds "LEN key=value\n" records for the next member; a global
 * one ('g') holds records for every member after it, until the next global
 * header replaces them all. */
inline constexpr char GNU_DUMPDIR = 'D';
inline constexpr char GNU_MULTIVOLUME = 'M';
inline constexpr char GNU_NAMES = 'N';
inline constexpr char GNU_VOLUME_LABEL = 'V';
inline constexpr char PAX_GLOBAL = 'g';
inline constexpr char PAX_EXTENDED = 'x';
inline constexpr char SOLARIS_EXTENDED = 'X'; /* Solaris tar: the same records as 'x' */

/* Pointer to a field within a block. */
inline char *at(char *block, field f) { return block + f.offset; }
inline const char *at(const char *block, field f) { return block + f.offset; }

/* The checksum: the unsigned sum of all bytes of the block, with the chksum
 * field itself counted as eight spaces. Some old writers (early Sun and HP
 * tars, v7 tars on machines with signed char) stored the sum of the bytes
 * taken as signed; readers accept either. */
unsigned header_checksum(const char *block);

/* The signed sum differs from the unsigned one by 256 for every byte of 0x80
 * or more outside the chksum field. */
[[gnu::cold, gnu::noinline]] inline int header_checksum_signed(const char *block)
{
    unsigned high_bytes = 0;
    for (size_t i = 0; i < BLOCK_SIZE; i++)
        high_bytes += static_cast<unsigned char>(block[i]) >> 7;
    for (size_t i = CHKSUM.offset; i < CHKSUM.offset + CHKSUM.width; i++)
        high_bytes -= static_cast<unsigned char>(block[i]) >> 7;
    return static_cast<int>(header_checksum(block)) - static_cast<int>(256 * high_bytes);
}

/* The stored checksum: octal digits after optional spaces, ended by a NUL,
 * a space or the end of the field. */
inline bool stored_checksum(const char *block, unsigned *value)
{
    const char *field = at(block, CHKSUM);
    size_t i = 0;
    while (i < CHKSUM.width && field[i] == ' ')
        i++;
    size_t first_digit = i;
    unsigned sum = 0;
    for (; i < CHKSUM.width && field[i] >= '0' && field[i] <= '7'; i++)
        sum = sum * 8 + static_cast<unsigned>(field[i] - '0');
    if (i == first_digit || (i < CHKSUM.width && field[i] != '\0' && field[i] != ' '))
        return false;
    *value = sum;
    return true;
}

/* A header block: its stored checksum is the unsigned or the signed sum. */
inline bool checksum_matches(const char *block)
{
    unsigned stored;
    return stored_checksum(block, &stored) &&
           (stored == header_checksum(block) || static_cast<int>(stored) == header_checksum_signed(block));
}

} // namespace tar
