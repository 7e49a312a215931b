/* Checked allocation, descriptor and process wrappers, and complete-transfer
 * I/O. An x-routine succeeds or ends the process with a fixed diagnostic; an
 * _or_warn routine prints the diagnostic and returns the failure. */
#pragma once

#include <span>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

/* Memory. */
void *xmalloc(size_t size);
void *xmalloc_zeroed(size_t size);
void *xrealloc(void *ptr, size_t size);
void *malloc_or_warn(size_t size);
char *xstrdup(const char *s);
char *xstrndup(const char *s, size_t n);
char *xasprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Grows a zero-terminated vector: size_and_shift is (element size << 8) | s,
 * the vector grows by 2^s elements whenever index is a multiple of 2^s. */
void *xrealloc_vector_helper(void *vector, unsigned size_and_shift, int index);
#define xrealloc_vector(vector, shift, index) \
    ((decltype(vector))xrealloc_vector_helper((vector), (sizeof(*(vector)) << 8) + (shift), (index)))

/* Descriptors and processes. */
int xopen_mode(const char *path, int flags, mode_t mode);
void xclose(int fd);
void xfstat(int fd, struct stat *st, const char *text);
void xchdir(const char *path);
void xsetuid(uid_t uid);
void xsetgid(gid_t gid);
void xdup2(int from, int to);
void xrenumber_fd(int from, int to);
void xpipe(int fds[2]);
void xunlink(const char *path);
pid_t xfork();
void xwrite(int fd, const void *buf, size_t count);
void xread(int fd, void *buf, size_t count);
unsigned char xread_char(int fd);

int open_mode_or_warn(const char *path, int flags, mode_t mode);
FILE *fopen_or_warn(const char *path, const char *mode);
FILE *fopen_stdin_or_warn(const char *path);
FILE *xfopen_stdin(const char *path);
/* The target of the symbolic link name, relative to the directory dir_fd
 * (or AT_FDCWD), in new memory; null with errno set when it cannot be read.
 * The _or_warn form also prints a diagnostic naming path. */
char *xmalloc_readlinkat(int dir_fd, const char *name);
char *xmalloc_readlinkat_or_warn(int dir_fd, const char *name, const char *path);
pid_t safe_waitpid(pid_t pid, int *status, int options);

/* Reading and writing. */
ssize_t safe_read(int fd, void *buf, size_t count);
ssize_t safe_write(int fd, const void *buf, size_t count);
ssize_t full_read(int fd, void *buf, size_t count);
ssize_t full_write(int fd, const void *buf, size_t count);
ssize_t full_write2_str(const char *s);
void stdout_putc(int c);

/* Copies up to size bytes from src to dst (dst < 0 discards them) through a
 * 4096-byte stack buffer, never reading past size; returns the bytes copied or
 * -1 after a "read error"/"write error" diagnostic. */
int64_t copy_fd_data(int src, int dst, int64_t size);
/* Copies exactly size bytes or ends the process ("short read" on early end). */
void copy_fd_exact(int src, int dst, int64_t size);
/* The same two through the caller's buffer, for copies that move much data. */
int64_t copy_fd_data_through(int src, int dst, int64_t size, std::span<char> buffer);
void copy_fd_exact_through(int src, int dst, int64_t size, std::span<char> buffer);


/* One line of a stream, in new memory, the NUL or newline that ended it kept;
 * null at end of input. */
char *read_line_alloc(FILE *stream, size_t *length);
/* One line without its newline; null at end of input. */
char *xmalloc_fgetline(FILE *stream);
/* The text up to the next terminator byte or the end of input, without the
 * terminator, in new memory; null at end of input. */
char *read_until_alloc(FILE *stream, int terminator);
