/* Writing a tar archive of files and directory trees. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "llist.h"
#include "tar_options.h"
#include "tar_format.h"
#include "walk.h"

struct link_record {
    link_record *next;
    uint64_t device;
    uint64_t inode;
    char *name; /* member name of the first copy, stored right after the record */
};

/* A directory on the path being walked. */
struct directory_id {
    uint64_t device;
    uint64_t inode;
};

struct archive_writer {
    int out_fd;
    int verbose;
    const name_selection *names; /* the exclude patterns, or null for none */
    const tar_options *options;  /* owner, group and time overrides, or null for none */
    uint64_t top_device;         /* the file system of the name being walked */
    /* The files stored with more than one link, by device and inode. */
    link_record **link_buckets;
    uint32_t link_mask;
    uint32_t link_count;
    link_record *current_link;
    struct stat archive_stat;
    /* The directories from the starting path down to the one being stored,
     * indexed by depth: a directory met again below itself is not entered. */
    directory_id *open_directories;
    int open_directories_room;
    /* A member was left out or stored incompletely, with a warning. */
    bool failed;
};

/* Stores every name of the options, each from its -C directory, in order;
 * the exit status. */
int write_tar_archive(int out_fd, tar_options &options);
/* tar -r: the names of the options stored after the last member of the
 * archive file; the exit status. */
int append_tar_archive(tar_options &options);
// Starts the compressor that writes to out_fd and puts the pipe into it on
// out_fd; returns the compressor's process id.
pid_t start_gzip_compressor(int out_fd);
/* The compressor of options.compression (none: 0), started as
 * start_gzip_compressor does; a program that cannot be run ends the run
 * ("xz: not found"). end_archive_compressor says how it ended: a failed one
 * leaves the archive file empty. */
pid_t start_archive_compressor(int out_fd, const tar_options &options);
void end_archive_compressor(bool succeeded);
int archive_one_file(const char *path, struct stat *st, void *writer, int depth, const walk_location &at);
/* --remove-files: the file the walk stored as st, once the archive holds it;
 * the walk's result (0 after a warning). */
int remove_stored_file(archive_writer *writer, const char *path, const struct stat *st, const walk_location &at);

/* Writes value as octal text into exactly width bytes: width-1 digits and a
 * NUL when it fits in that, else the lowest width digits. */
void format_octal_field(char *destination, size_t width, uint64_t value);
/* Writes a number field: octal text when it fits, else base 256. */
void write_tar_number(char *block, tar::field f, int64_t value);
/* Zero bytes from data_size up to the next multiple of 512. */
void write_tar_data_padding(int out_fd, uint64_t data_size);
void seal_and_write_header(int out_fd, char *block);
void write_long_name_record(int out_fd, char type, const char *text, bool is_directory);

/* The archive output. Between tar_output_begin and tar_output_end, what these
 * routines write to that descriptor gathers in one fixed buffer; to any other
 * descriptor it is written at once. A failed write ends the process ("short
 * write"; "write error" with the error text while copying file data). */
void tar_output_begin(int out_fd);
void tar_output_end(int out_fd);
void tar_output_write(int out_fd, const void *data, size_t size);
void tar_output_zeros(int out_fd, size_t count);
/* Writes out what has gathered so far (the archive is then whole up to the
 * last member stored). */
void tar_output_flush(int out_fd);
/* The bytes the archive output has written since the process started. */
uint64_t tar_output_total();
/* tar --totals: the start of the run, and GNU's "Total bytes written" (verb
 * "written") or "Total bytes read" line on standard error at its end. */
void tar_totals_begin();
void tar_totals_report(const char *verb, uint64_t bytes);
/* Exactly size bytes of the file path open on data_fd: a file that has
 * shrunk since it was examined is padded with zeros, one that has grown is
 * cut, each with a warning naming path; false then. "read error" ends the
 * process. */
bool tar_output_file_data(int out_fd, int data_fd, int64_t size, const char *path);
