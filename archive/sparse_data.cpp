// Sparse member data: each data part copied to its offset, the holes between
// and after them left as holes (a seek forward and, at the end, ftruncate to
// the real size) or, where the output cannot seek, written as zeros. Nothing
// is buffered beyond one copy buffer; the map was validated when the header
// was read, so every offset lies within the member's real size.
#include "sparse.h"

#include "archive.h"
#include "messages.h"
#include "xfuncs.h"

#include <errno.h>
#include <unistd.h>

namespace {

char zeros[4096];   // never written: in .bss, not in the file

void write_zeros(int fd, int64_t count)
{
    while (count > 0) {
        size_t piece = count < static_cast<int64_t>(sizeof zeros) ? static_cast<size_t>(count) : sizeof zeros;
        xwrite(fd, zeros, piece);
        count -= static_cast<int64_t>(piece);
    }
}

// Writes the expanded member to fd, which stands at offset 0 of the output.
// seekable: holes by seeking; else by zeros.
void expand(archive_handle *handle, int fd, bool seekable, std::span<char> buffer)
{
    const sparse_map *map = handle->member->sparse;
    int64_t written = 0; // the output's offset
    for (size_t i = 0; i < map->count; i++) {
        const sparse_chunk &chunk = map->chunks[i];
        if (chunk.size == 0)
            continue;
        if (chunk.offset > written) {
            if (seekable) {
                if (lseek(fd, static_cast<off_t>(chunk.offset), SEEK_SET) != static_cast<off_t>(chunk.offset))
                    sv_perror_msg_and_die("seek failure");
            } else {
                write_zeros(fd, chunk.offset - written);
            }
        }
        copy_fd_exact_through(handle->archive_fd, fd, chunk.size, buffer);
        written = chunk.offset + chunk.size;
    }
    if (written == map->real_size)
        return;
    if (!seekable) {
        write_zeros(fd, map->real_size - written);
        return;
    }
    // The hole at the end has no data to seek past: the size makes it.
    if (ftruncate(fd, static_cast<off_t>(map->real_size)) != 0)
        sv_perror_msg_and_die("write error");
}

} // namespace

void copy_sparse_to_file(archive_handle *handle, int fd, std::span<char> buffer)
{
    // A file just created stands at offset 0; one that cannot seek (a FIFO
    // opened by a truncating extraction) gets its zeros written.
    bool seekable = true;
    if (lseek(fd, 0, SEEK_CUR) < 0) {
        if (errno != ESPIPE)
            sv_perror_msg_and_die("seek failure");
        seekable = false;
    }
    expand(handle, fd, seekable, buffer);
}

void copy_sparse_to_stdout(archive_handle *handle, std::span<char> buffer)
{
    // Standard output gets every byte of the file, zeros included, whatever
    // it is connected to: its offset may not be 0, and seeking there would
    // skip over output already written.
    expand(handle, 1, false, buffer);
}
