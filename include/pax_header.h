/* POSIX.1-2001 extended header records (typeflag 'x'): "LEN key=value\n"
 * records whose values replace fields of the next member's header block. */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct sparse_map;

/* The values gathered from the extended headers before one member. A later
 * record replaces an earlier one with the same key; an empty value removes the
 * key, so the header block's own field counts again. */
struct pax_header {
    char *path;     /* owned or null; bytes as stored (any character set) */
    char *linkpath; /* owned or null */
    int64_t size;   /* 0 to INT64_MAX */
    int64_t mtime;  /* whole seconds, rounded down (towards the past) */
    uint32_t uid;
    uint32_t gid;
    bool has_size, has_mtime, has_uid, has_gid;

    /* GNU tar's sparse members: formats 0.0 (GNU.sparse.offset and
     * GNU.sparse.numbytes pairs), 0.1 (GNU.sparse.map) and 1.0
     * (GNU.sparse.major/minor; the map starts the data). Null unless a
     * GNU.sparse key was met. */
    sparse_map *sparse;
    char *sparse_name; /* GNU.sparse.name: the real name of 0.1 and 1.0 */
    int64_t sparse_offset; /* 0.0: the offset waiting for its numbytes */
    uint64_t sparse_major, sparse_minor;
    bool sparse_offset_pending, has_sparse_major, has_sparse_minor;
};

/* Why a record set was accepted or refused. Every refusal has its own reason,
 * though a user sees one message for all of them. */
enum class pax_status {
    applied,          /* keys were applied; every other one changes no member */
    nothing_to_apply, /* well formed, and only keys that change no member: access
                         and change times, character sets, comments, owner names
                         (the ids count) and the SCHILY.* and LIBARCHIVE.* keys */
    not_applied,      /* well formed, but a key that would change a member is
                         unknown here; the other keys are applied */
    length_missing,   /* the record does not start with decimal digits and a space */
    length_too_short, /* the length cannot hold even "k=\n" (0 among others) */
    length_past_end,  /* the record would run past the extended header's data */
    no_newline,       /* the record's last byte is not '\n' */
    no_equals,        /* no '=' between the key and the value */
    empty_key,
    bad_number,       /* size, uid, gid or mtime is not a number in range */
    nul_in_path,      /* a path or link target with a NUL byte cannot be named */
    /* GNU.sparse values, which end the run as a corrupted sparse header */
    sparse_bad_number,
    sparse_numbytes_without_offset,
    sparse_offset_without_numbytes,
    sparse_odd_map,
};

/* Whether a refusal concerns the sparse keys. */
inline bool is_sparse_refusal(pax_status status)
{
    return status >= pax_status::sparse_bad_number;
}

/* Parses length bytes of extended header data into header (merging with what
 * earlier records put there). On a refusal, header holds what the records
 * before the bad one set; the caller ends the run. */
pax_status pax_parse_records(const char *data, size_t length, pax_header *header);

/* Releases header and what it owns; null is allowed. */
void pax_header_release(pax_header *header);

/* A decimal number of at least one digit and nothing else, at most max. */
bool parse_decimal(const char *text, size_t length, uint64_t max, uint64_t *value);
