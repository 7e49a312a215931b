// The option parser: getopt_long scans the short options, the rules of
// opt_complementary shape what each one does and what must hold at the end.
#include "getopt32.h"

#include "llist.h"
#include "messages.h"
#include "strutil.h"
#include "usage.h"
#include "xfuncs.h"

#include <getopt.h>
#include <stdarg.h>
#include <string.h>

uint32_t option_mask32;
const char *opt_complementary;

namespace {

constexpr int MAX_LETTERS = 32;
constexpr uint32_t VIOLATION_MASK = 0xFFFFFFFFu;

// Long options are never recognised: "--help" is an unknown option.
const struct option no_long_options[] = {{nullptr, 0, nullptr, 0}};

enum class arg_prefix { none, first_argument, all_arguments };
enum class relation { switch_on, switch_off, conflict, need };

// What the rules say about the whole call.
struct call_rules {
    int min_args = 0;
    int max_args = -1; // none
    uint32_t need_one_of = 0;
    uint32_t start_mask = 0; // forbidden letters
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

uint32_t &relation_bits(opt_entry &entry, relation r)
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

uint32_t violation(bool no_usage_exit)
{
    if (no_usage_exit)
        return VIOLATION_MASK;
    show_usage_and_die();
}

// ON only: set; OFF only: cleared; both: toggled.
uint32_t apply_switches(uint32_t mask, const opt_entry &entry)
{
    uint32_t both = entry.on_bits & entry.off_bits;
    mask |= entry.on_bits & ~both;
    mask &= ~(entry.off_bits & ~both);
    return mask ^ both;
}

void store_argument(const opt_entry &entry, char *argument)
{
    if (!entry.arg_dest)
        return;
    switch (entry.arg_kind) {
    case ARG_LIST:
        llist_add_to_end(static_cast<llist **>(entry.arg_dest), argument);
        break;
    case ARG_NUMBER:
        *static_cast<int *>(entry.arg_dest) = xatoi_positive(argument);
        break;
    default:
        *static_cast<char **>(entry.arg_dest) = argument;
        break;
    }
}

} // namespace

uint32_t getopt32(char **argv, const char *option_string, ...)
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
    va_start(args, option_string);
    // Letters past the 32nd get no entry (giving them is a violation), but
    // their destinations are still taken, so the counters stay in place.
    int letter_count = 0;
    for (const char *at = letters; *at;) {
        unsigned char letter = static_cast<unsigned char>(*at++);
        void *arg_dest = nullptr;
        if (*at == ':') {
            arg_dest = va_arg(args, void *);
            while (*at == ':')
                at++;
        }
        if (letter_count < MAX_LETTERS) {
            table[letter_count].letter = letter;
            table[letter_count].on_bits = 1u << letter_count;
            table[letter_count].arg_dest = arg_dest;
            letter_count++;
        }
    }

    call_rules call;
    const char *rules = opt_complementary;
    opt_complementary = nullptr;
    if (rules)
        read_rules(rules, table, call, &args);
    va_end(args);

    if (call.prefix == arg_prefix::first_argument && argc > 1)
        add_dash(&argv[1]);
    else if (call.prefix == arg_prefix::all_arguments)
        for (int i = 1; i < argc; i++)
            add_dash(&argv[i]);

    uint32_t mask = call.start_mask;
    optind = 0; // a full reset of the scanner, whatever an earlier call left
    for (;;) {
        optarg = nullptr;
        int c = getopt_long(argc, argv, option_string, no_long_options, nullptr);
        if (c == -1)
            break;
        opt_entry *entry = find_entry(table, c & 0xff);
        if (!entry || (mask & entry->conflict_bits))
            return violation(no_usage_exit);
        if (entry->count_dest)
            ++*entry->count_dest;
        if (optarg)
            store_argument(*entry, optarg);
        mask = apply_switches(mask, *entry);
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

    option_mask32 = mask;
    return mask;
}
