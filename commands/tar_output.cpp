// The archive writer's output: header blocks, file data and padding gather in
// one fixed buffer and leave it in writes of its whole size.
//
// A tree of small files would otherwise cost one write per header, per data
// piece and per padding. The buffer is static (32 KiB, never grown) and is
// attached to the archive descriptor only between tar_output_begin and
// tar_output_end; output to any other descriptor, or outside that span, is
// written at once. File data is read straight into the buffer.
#include "tar_create.h"

#include "messages.h"
#include "strutil.h"
#include "xfuncs.h"

#include <string.h>

namespace {

constexpr size_t OUTPUT_SIZE = 32 * 1024;

struct output_buffer {
    int fd = -1;
    size_t fill = 0;
    // One spare byte past the end: see tar_output_file_data.
    alignas(64) char bytes[OUTPUT_SIZE + 1];
};

output_buffer output;
// What has left the buffer, for --totals.
uint64_t total_written;

bool is_buffered(int out_fd)
{
    return out_fd >= 0 && out_fd == output.fd;
}

// Writes out what has gathered. A failure ends the run with the message of the
// step that needed the room: "short write" for headers, padding and the end
// blocks, "write error" with the system error text for file data.
void flush_output(bool for_file_data)
{
    if (output.fill == 0)
        return;
    ssize_t want = static_cast<ssize_t>(output.fill);
    ssize_t written = full_write(output.fd, output.bytes, output.fill);
    output.fill = 0;
    if (written == want) {
        total_written += static_cast<uint64_t>(written);
        return;
    }
    output.fd = -1;
    if (for_file_data)
        sv_perror_msg_and_die("write error");
    sv_error_msg_and_die("short write");
}

// Before a fatal end while reading a file: the archive keeps everything that
// came before, as if it had been written at once.
[[noreturn]] void die_after_partial_output()
{
    if (output.fill)
        (void)!full_write(output.fd, output.bytes, output.fill);
    output.fill = 0;
    output.fd = -1;
    xfunc_die();
}

// Appends count bytes from data, or zero bytes when data is null, flushing
// whenever the buffer is full.
void gather(const char *data, size_t count)
{
    while (count > 0) {
        if (output.fill == OUTPUT_SIZE)
            flush_output(false);
        size_t piece = OUTPUT_SIZE - output.fill < count ? OUTPUT_SIZE - output.fill : count;
        if (data) {
            memcpy(output.bytes + output.fill, data, piece);
            data += piece;
        } else {
            memset(output.bytes + output.fill, 0, piece);
        }
        output.fill += piece;
        count -= piece;
    }
}

} // namespace

uint64_t tar_output_total()
{
    return total_written;
}

void tar_output_begin(int out_fd)
{
    output.fd = out_fd;
    output.fill = 0;
}

void tar_output_end(int out_fd)
{
    if (!is_buffered(out_fd))
        return;
    flush_output(false);
    output.fd = -1;
}

void tar_output_flush(int out_fd)
{
    if (is_buffered(out_fd))
        flush_output(false);
}

void tar_output_write(int out_fd, const void *data, size_t size)
{
    if (!is_buffered(out_fd)) {
        xwrite(out_fd, data, size);
        return;
    }
    gather(static_cast<const char *>(data), size);
}

void tar_output_zeros(int out_fd, size_t count)
{
    static char zeros[tar::BLOCK_SIZE * 2];   // never written: in .bss, not in the file
    if (!is_buffered(out_fd)) {
        for (size_t piece; count > 0; count -= piece) {
            piece = count < sizeof zeros ? count : sizeof zeros;
            xwrite(out_fd, zeros, piece);
        }
        return;
    }
    gather(nullptr, count);
}

bool tar_output_file_data(int out_fd, int data_fd, int64_t size, const char *path)
{
    // Output to a descriptor that is not attached goes through the buffer
    // too, for this one file: what gathered for the attached one leaves first.
    int attached = output.fd;
    if (!is_buffered(out_fd)) {
        flush_output(false);
        output.fd = out_fd;
    }
    bool as_stated = true;
    while (size > 0) {
        if (output.fill == OUTPUT_SIZE)
            flush_output(true);
        size_t room = OUTPUT_SIZE - output.fill;
        size_t want = size < static_cast<int64_t>(room) ? static_cast<size_t>(size) : room;
        // The last piece asks for one byte more, into the spare byte after
        // the buffer: a file that has grown since it was examined shows it
        // without a further read, one that has not ends the read short.
        bool last = static_cast<int64_t>(want) == size;
        ssize_t got = safe_read(data_fd, output.bytes + output.fill, want + (last ? 1 : 0));
        if (got < 0) {
            sv_perror_msg("read error");
            die_after_partial_output();
        }
        if (got == 0) {
            // Shrunk: the header already promised size bytes.
            if (!(tar_silenced_warnings & TAR_WARN_FILE_SHRANK))
                sv_error_msg("%s: file shrank by %llu bytes; padding with zeros", printable_name(path, 0),
                             static_cast<unsigned long long>(size));
            // In pieces: the count is 64-bit, size_t may not be.
            for (int64_t left = size; left > 0; left -= static_cast<int64_t>(OUTPUT_SIZE))
                gather(nullptr, left < static_cast<int64_t>(OUTPUT_SIZE) ? static_cast<size_t>(left) : OUTPUT_SIZE);
            as_stated = false;
            break;
        }
        if (static_cast<size_t>(got) > want) {
            // Grown: the archive keeps the size of the header.
            if (!(tar_silenced_warnings & TAR_WARN_FILE_CHANGED))
                sv_error_msg("%s: file changed as we read it", printable_name(path, 0));
            got = static_cast<ssize_t>(want);
            as_stated = false;
        }
        output.fill += static_cast<size_t>(got);
        size -= got;
    }
    if (attached != out_fd) {
        flush_output(true);
        output.fd = attached;
    }
    return as_stated;
}
