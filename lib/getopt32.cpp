// The option parser: getopt_long scans the short and long options, the rules
// of opt_complementary shape what each one does and what must hold at the end.
#include "getopt32.h"

#include "applets.h"
#include "llist.h"
#include "messages.h"
#include "strutil.h"
#include "usage.h"
#include "xfuncs.h"

#include <getopt.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

uint32_t option_mask32;
uint64_t option_mask64;
const char *opt_complementary;
const char *opt_long_options;

namespace {

// The most letters of a call: getopt64's, of which getopt32 takes the first 32.
constexpr int MAX_LETTERS = 64;
// Room for the long names of one call, the two every applet knows included.
constexpr int MAX_LONG_OPTIONS = 64;
// What the scanner returns for the long options every applet knows: outside
// the range of letters.
constexpr int LONG_HELP = 0x100;
constexpr int LONG_VERSION = 0x101;
// The letters the scanner sees, up to the ';' before the long-only ones.
constexpr size_t MAX_SCANNER_STRING = 128;

enum class arg_prefix { none, first_argument, all_arguments };
enum class relation { switch_on, switch_off, conflict, need };

// What the rules say about the whole call.
struct call_rules {
    int min_args = 0;
    int max_args = -1; // none
    uint64_t need_one_of = 0;
    uint64_t start_mask = 0; // forbidden letters
    arg_prefix prefix = arg_prefix::none;
};

opt_entry *find_entry(opt_entry *table, int letter)
{
    for (opt_entry *entry = table; entry->letter; entry++) {
        if (entry->letter == letter)
            return entry;
    }
    return nullptr;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool ends_rule(char c)
{
    return c == ':' || c == '\0';
}

option_bits &relation_bits(opt_entry &entry, relation r)
{
    switch (r) {
    case relation::switch_off:
        return entry.off_bits;
    case relation::conflict:
        return entry.conflict_bits;
    case relation::need:
        return entry.need_bits;
    case relation::switch_on:
        break;
    }
    return entry.on_bits;
}

// A letter L followed by other characters up to the next ':': "LL" gives L a
// counter (the next variable argument), then every option letter M adds its
// bits to L's switch-on bits, to the switch-off bits after one '-', to the
// conflict bits after two, to the need bits after '?'.
const char *read_relation_group(const char *at, opt_entry *table, opt_entry &entry, va_list *args)
{
    char letter = *at++;
    if (*at == letter) {
        entry.count_dest = va_arg(*args, int *);
        at++;
    }
    relation current = relation::switch_on;
    for (; !ends_rule(*at); at++) {
        if (*at == '?') {
            current = relation::need;
        } else if (*at == '-') {
            current = current == relation::switch_off ? relation::conflict : relation::switch_off;
        } else if (opt_entry *other = find_entry(table, static_cast<unsigned char>(*at))) {
            relation_bits(entry, current) |= other->on_bits;
        }
    }
    return at;
}

void read_rules(const char *at, opt_entry *table, call_rules &call, va_list *args)
{
    while (*at) {
        char c = *at;
        if (c == ':') {
            at++;
        } else if (c == '?') {
            if (is_digit(at[1])) {
                call.max_args = at[1] - '0';
                at++;
            }
            at++;
        } else if (c == '-') {
            if (is_digit(at[1])) {
                call.min_args = at[1] - '0';
                at += 2;
            } else if (at[1] == '-') {
                call.prefix = arg_prefix::first_argument;
                at += 2;
            } else {
                call.prefix = arg_prefix::all_arguments;
                at++;
            }
        } else if (c == '=' && is_digit(at[1])) {
            call.min_args = call.max_args = at[1] - '0';
            at += 2;
        } else {
            opt_entry *entry = find_entry(table, static_cast<unsigned char>(c));
            if (!entry)
                sv_error_msg_and_die("NO OPT %c!", c);
            if (at[1] == ':' && at[2] == ':') {
                entry->arg_kind = ARG_LIST;
                at++; // the colons are separators
            } else if (ends_rule(at[1])) {
                call.need_one_of |= entry->on_bits;
                at++;
            } else if (at[1] == '+' && ends_rule(at[2])) {
                entry->arg_kind = ARG_NUMBER;
                at += 2;
            } else if (at[1] == '-' && ends_rule(at[2])) {
                // Forbidden: always in the result, a violation when given.
                call.start_mask |= entry->on_bits;
                entry->conflict_bits |= entry->on_bits;
                at += 2;
            } else {
                at = read_relation_group(at, table, *entry, args);
            }
        }
    }
}

// A new "-TEXT" in place of TEXT, unless it is empty or begins with '-'.
void add_dash(char **arg)
{
    if (!(*arg)[0] || (*arg)[0] == '-')
        return;
    size_t length = strlen(*arg);
    char *with_dash = static_cast<char *>(xmalloc(length + 2));
    with_dash[0] = '-';
    memcpy(with_dash + 1, *arg, length + 1);
    *arg = with_dash;
}

// Whether the letter stands in the option string with a ':' after it.
bool takes_argument(const char *letters, int letter)
{
    const char *at = letter == ':' ? nullptr : strchr(letters, letter);
    return at && at[1] == ':';
}

// The scanner's table: the names of opt_long_options whose letters the
// option string has, then --help and --version, then the terminating entry.
void build_long_table(struct option *table, const char *names, const char *letters)
{
    int count = 0;
    for (const char *name = names; name && *name && count < MAX_LONG_OPTIONS - 3;) {
        size_t length = strlen(name);
        unsigned char letter = static_cast<unsigned char>(name[length + 1]);
        if (letter != ':' && strchr(letters, letter))
            table[count++] = {name, takes_argument(letters, letter) ? required_argument : no_argument, nullptr, letter};
        name += length + 2;
    }
    table[count++] = {"help", no_argument, nullptr, LONG_HELP};
    table[count++] = {"version", no_argument, nullptr, LONG_VERSION};
    table[count] = {nullptr, 0, nullptr, 0};
}

uint64_t violation(bool no_usage_exit)
{
    if (no_usage_exit)
        return ~uint64_t{0};
    show_usage_and_die();
}

// ON only: set; OFF only: cleared; both: toggled.
option_bits apply_switches(option_bits mask, const opt_entry &entry)
{
    option_bits both = entry.on_bits & entry.off_bits;
    mask |= entry.on_bits & ~both;
    mask &= ~(entry.off_bits & ~both);
    return mask ^ both;
}

void store_argument(opt_entry &entry, char *argument)
{
    if (!entry.arg_dest)
        return;
    switch (entry.arg_kind) {
    case ARG_LIST:
        // The destination moves to the new end, so the next one is added
        // there at once, however long the list has become.
        entry.arg_dest = llist_add_to_end(static_cast<llist **>(entry.arg_dest), argument);
        break;
    case ARG_NUMBER:
        *static_cast<int *>(entry.arg_dest) = xatoi_positive(argument);
        break;
    default:
        *static_cast<char **>(entry.arg_dest) = argument;
        break;
    }
}

// One occurrence of an option, with its argument or null: false when it is a
// violation.
bool take_occurrence(option_bits &mask, opt_entry &entry, char *argument)
{
    if (mask & entry.conflict_bits)
        return false;
    if (entry.count_dest)
        ++*entry.count_dest;
    if (argument)
        store_argument(entry, argument);
    mask = apply_switches(mask, entry);
    return true;
}

} // namespace

namespace {

// The operands the scanner has met, in order.
struct gathered_operands {
    char **words;
    int count = 0;
    explicit gathered_operands(int room)
        : words(room ? static_cast<char **>(xmalloc(size_t(room) * sizeof(char *))) : nullptr)
    {
    }
    ~gathered_operands() { free(words); }
};

} // namespace

namespace {

// The parse of both entries, with at most max_letters letters getting bits.
option_bits parse_options(int max_letters, char **argv, const char *option_string, va_list *args_in)
{
    int argc = 0;
    while (argv[argc])
        argc++;

    opt_entry table[MAX_LETTERS + 1];
    memset(table, 0, sizeof table);
    bool no_usage_exit = option_string[0] == '!';
    if (no_usage_exit)
        option_string++;
    // The scanner gets a leading '+' or '-' with its usual meaning; it is no
    // option letter.
    const char *letters = option_string;
    if (*letters == '+' || *letters == '-')
        letters++;

    va_list args;
    va_copy(args, *args_in);
    // Letters past the last that can have a bit get no entry (giving them is a violation), but
    // their destinations are still taken, so the counters stay in place.
    int letter_count = 0;
    int short_count = -1; // entries before the ';', once it is met
    for (const char *at = letters; *at;) {
        unsigned char letter = static_cast<unsigned char>(*at++);
        if (letter == ';' && short_count < 0) {
            short_count = letter_count;
            continue;
        }
        void *arg_dest = nullptr;
        if (*at == ':') {
            arg_dest = va_arg(args, void *);
            while (*at == ':')
                at++;
        }
        if (letter_count < max_letters) {
            table[letter_count].letter = letter;
            table[letter_count].on_bits = option_bits{1} << letter_count;
            table[letter_count].arg_dest = arg_dest;
            letter_count++;
        }
    }

    if (short_count < 0)
        short_count = letter_count;

    call_rules call;
    const char *rules = opt_complementary;
    opt_complementary = nullptr;
    if (rules)
        read_rules(rules, table, call, &args);
    va_end(args);

    // The scanner sees the option string without the long-only letters.
    // (A plain loop: strcspn is the only caller of its own page of the C
    // library in most runs, and every such page is resident memory.)
    // Without a '+' or '-' of the caller's, the scanner runs in order ('-')
    // and the operands are gathered here, then put after the options as a
    // permuting scanner leaves them: the C library's permutation moves the
    // operands met so far past each later option, which costs the square of
    // their number on a command line that alternates them.
    bool gather_operands = *option_string != '+' && *option_string != '-';
    char scanner_string[MAX_SCANNER_STRING];
    size_t scanner_start = gather_operands ? 1 : 0;
    scanner_string[0] = '-';
    size_t scanner_length = 0;
    while (option_string[scanner_length] != '\0' && option_string[scanner_length] != ';')
        scanner_length++;
    if (scanner_start + scanner_length >= sizeof scanner_string)
        scanner_length = sizeof scanner_string - 1 - scanner_start;
    memcpy(scanner_string + scanner_start, option_string, scanner_length);
    scanner_string[scanner_start + scanner_length] = '\0';
    struct option long_table[MAX_LONG_OPTIONS];
    build_long_table(long_table, opt_long_options, letters);
    opt_long_options = nullptr;

    option_bits mask = call.start_mask;
    // Traditional key letters: a first argument without its dash is a bundle
    // of letters, and each letter that takes an argument takes the next word,
    // in the order of the letters ("cfC a.tar dir" is "-c -f a.tar -C dir").
    // The scanner then starts after the words taken.
    int taken = 0;
    if (call.prefix == arg_prefix::first_argument && argc > 1 && argv[1][0] && argv[1][0] != '-') {
        optind = 1; // what a violation here leaves
        int next_word = 2;
        for (const char *key = argv[1]; *key; key++) {
            unsigned char letter = static_cast<unsigned char>(*key);
            opt_entry *entry = letter == ':' ? nullptr : find_entry(table, letter);
            if (!entry || entry - table >= short_count) {
                sv_error_msg("invalid option -- '%c'", letter);
                return violation(no_usage_exit);
            }
            char *argument = nullptr;
            if (takes_argument(letters, letter)) {
                if (next_word >= argc) {
                    sv_error_msg("option requires an argument -- '%c'", letter);
                    return violation(no_usage_exit);
                }
                argument = argv[next_word++];
            }
            if (!take_occurrence(mask, *entry, argument))
                return violation(no_usage_exit);
        }
        // The last word taken becomes the scanner's program name.
        taken = next_word - 1;
        argv[taken] = argv[0];
    } else if (call.prefix == arg_prefix::all_arguments) {
        for (int i = 1; i < argc; i++)
            add_dash(&argv[i]);
    }

    // The scanner names the program by its first word in its complaints:
    // the applet's name, not the path it was started by.
    char *program = argv[taken];
    argv[taken] = const_cast<char *>(applet_name);
    gathered_operands gathered(gather_operands ? argc : 0);
    char **words = argv + taken;
    const char *last_argument = nullptr;
    optind = 0; // a full reset of the scanner, whatever an earlier call left
    for (;;) {
        optarg = nullptr;
        int c = getopt_long(argc - taken, words, scanner_string, long_table, nullptr);
        if (c == -1) {
            // Some scanners (musl's) stop at a lone "-" even in order: it
            // is an operand like any other, unless a "--" ended the options.
            bool after_end_mark = optind > 0 && strcmp(words[optind - 1], "--") == 0 &&
                                  words[optind - 1] != last_argument;
            if (!gather_operands || optind >= argc - taken || strcmp(words[optind], "-") != 0 || after_end_mark)
                break;
            gathered.words[gathered.count++] = words[optind++];
            continue;
        }
        last_argument = optarg;
        if (c == 1 && gather_operands) {
            gathered.words[gathered.count++] = optarg;
            continue;
        }
        if (c == LONG_VERSION)
            show_version_and_exit(applet_name);
        opt_entry *entry = c == LONG_HELP ? nullptr : find_entry(table, c & 0xff);
        if (!entry || !take_occurrence(mask, *entry, optarg)) {
            argv[taken] = program;
            return violation(no_usage_exit);
        }
    }
    argv[taken] = program;
    optind += taken;
    if (gather_operands) {
        // What follows a "--" is still at the end; the gathered operands go
        // right before it.
        int total = gathered.count + (argc - optind);
        memcpy(argv + (argc - total), gathered.words, size_t(gathered.count) * sizeof *argv);
        optind = argc - total;
    }

    for (const opt_entry *entry = table; entry->letter; entry++) {
        if (entry->need_bits && (mask & entry->on_bits) && !(mask & entry->need_bits))
            return violation(no_usage_exit);
    }
    if (call.need_one_of && !(mask & call.need_one_of))
        return violation(no_usage_exit);
    int operands = argc - optind;
    if (operands < call.min_args || (call.max_args >= 0 && operands > call.max_args))
        return violation(no_usage_exit);

    option_mask64 = mask;
    option_mask32 = static_cast<uint32_t>(mask);
    return mask;
}

} // namespace

uint32_t getopt32(char **argv, const char *option_string, ...)
{
    va_list args;
    va_start(args, option_string);
    option_bits mask = parse_options(32, argv, option_string, &args);
    va_end(args);
    return static_cast<uint32_t>(mask);
}

uint64_t getopt64(char **argv, const char *option_string, ...)
{
    va_list args;
    va_start(args, option_string);
    option_bits mask = parse_options(MAX_LETTERS, argv, option_string, &args);
    va_end(args);
    return mask;
}
