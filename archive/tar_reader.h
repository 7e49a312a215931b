/* The parts of the tar reader (tar_reader.cpp reads the blocks and decides
 * what each is; the others complete what it found). */
#pragma once

#include "archive.h"
#include "sparse.h"

struct pax_header;

/* Headers with the ustar magic ("ustar" NUL and POSIX's version, or GNU's
 * "ustar  "), and the older ones of v7 tar, which end at the link name: no
 * magic, no owner names, no device numbers, no prefix. */
enum class header_form { ustar, v7 };

/* The kinds that only prepare the next member (long names and link targets,
 * extended and global headers) or are passed over: true when the header
 * block, whose numbers are in the handle's member, was one of them and its
 * data has been consumed. block is free for use as a scratch block. */
bool read_record(archive_handle *handle, char typeflag, char *block);
void warn_skipped(char typeflag);

/* Names and numbers from the extended headers, the long name records and the
 * header block, the kind of file, and a sparse member's map. */
void complete_member(archive_handle *handle, const char *block, char typeflag, header_form form);

/* Sparse members' maps: the old GNU map of a header block and its extension
 * blocks; the map of the pending extended header (format 1.0 reads it from
 * the member's data). */
void read_old_gnu_map(archive_handle *handle, const char *header);
void take_pax_sparse(archive_handle *handle, pax_header *pax);
[[noreturn]] void corrupted_sparse_header(sparse_status status);
