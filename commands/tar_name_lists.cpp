// The names of a tar run in command-line order: operands, the lines of -T
// lists and -C directories where each stood, and the exclude patterns of
// -X lists and --exclude.
#include "tar_options.h"

#include "messages.h"
#include "strutil.h"
#include "xfuncs.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// One trailing '/' goes, unless it is the whole name.
void cut_trailing_slash(char *name)
{
    char *slash = last_char_is(name, '/');
    if (slash && slash != name)
        *slash = '\0';
}

void close_list(FILE *stream, const char *file)
{
    bool failed = ferror(stream);
    if (stream != stdin)
        fclose(stream);
    if (failed)
        sv_perror_msg_and_die("read error on '%s'", printable_name(file, 0));
}

// The directory of a "-C DIR" or "-CDIR" line, or null for a name. A "-C"
// line of its own takes the next line (and is freed).
char *directory_line(char *line, FILE *stream, char terminator)
{
    if (line[0] != '-' || line[1] != 'C')
        return nullptr;
    char *dir = line + 2;
    while (*dir == ' ')
        dir++;
    if (*dir)
        return dir;
    char *next = read_until_alloc(stream, terminator);
    if (!next)
        return dir;
    free(line);
    return next;
}

// Where the items of one list stand among the command-line words: an
// option's argument is a word of its own or the end of the option's word
// ("-Cdir", "--directory=dir"). The items are in command-line order, so the
// search for each goes on from the word of the one before.
struct word_cursor {
    int word = 1;
    bool placed = false;

    // The word holding text, or INT32_MAX when none does.
    int place(char *const *words, const char *text)
    {
        if (!text)
            return INT32_MAX;
        if (!placed) {
            while (words[word] && !(text >= words[word] && text <= words[word] + strlen(words[word])))
                word++;
            placed = true;
        }
        return words[word] ? word : INT32_MAX;
    }
};

} // namespace

void read_name_list(name_selection *names, const char *file, bool null_separated)
{
    // With --null a line is a name whatever it holds.
    char terminator = null_separated ? '\0' : '\n';
    FILE *stream = xfopen_stdin(file);
    while (char *line = read_until_alloc(stream, terminator)) {
        if (!line[0]) {
            free(line); // empty lines name nothing
            continue;
        }
        char *dir = null_separated ? nullptr : directory_line(line, stream, terminator);
        if (dir) {
            select_add_directory(names, dir);
        } else {
            cut_trailing_slash(line);
            select_add_name(names, line);
        }
    }
    close_list(stream, file);
}

void read_exclude_list(name_selection *names, const char *file)
{
    FILE *stream = xfopen_stdin(file);
    while (char *line = read_until_alloc(stream, '\n')) {
        if (line[0])
            select_add_exclude(names, line);
        else
            free(line);
    }
    close_list(stream, file);
}

void select_command_line(tar_options *options, char *const *words, llist *directories, llist *name_files,
                         char **operands)
{
    // One pass over the words takes the next item of whichever list stands
    // in each word.
    name_selection *names = &options->names;
    word_cursor directory_at, file_at, operand_at;
    for (;;) {
        int directory = directory_at.place(words, directories ? directories->item : nullptr);
        int file = file_at.place(words, name_files ? name_files->item : nullptr);
        int operand = operand_at.place(words, *operands);
        if (directory == INT32_MAX && file == INT32_MAX && operand == INT32_MAX)
            break;
        if (directory <= file && directory <= operand) {
            select_add_directory(names, static_cast<char *>(llist_pop(&directories)));
            directory_at.placed = false;
        } else if (file <= operand) {
            read_name_list(names, static_cast<char *>(llist_pop(&name_files)), options->null_separated);
            file_at.placed = false;
        } else {
            cut_trailing_slash(*operands);
            select_add_name(names, *operands++);
            operand_at.placed = false;
        }
    }
    // Every item stands in some word; should one not, it is not lost.
    while (char *dir = static_cast<char *>(llist_pop(&directories)))
        select_add_directory(names, dir);
    while (char *file = static_cast<char *>(llist_pop(&name_files)))
        read_name_list(names, file, options->null_separated);
    for (; *operands; operands++) {
        cut_trailing_slash(*operands);
        select_add_name(names, *operands);
    }
}
