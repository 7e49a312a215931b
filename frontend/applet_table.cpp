// The applet table, derived at compile time from the applets of the build
// (generated/applets_built.def, the chosen lines of applets.def).
#include "applets.h"

#include <array>
#include <stddef.h>
#include <string_view>

namespace {

// One row of applets.def, used only at compile time: the packed name list and info words that the
// program reads are built from these rows.
struct applet_def {
    std::string_view name;
    applet_main_fn entry;
    unsigned priv_class;
};

// A terminating empty entry keeps the array non-empty while no applet exists.
constexpr applet_def applet_defs[] = {
#define APPLET(name, entry, priv_class) {#name, entry, priv_class},
#include "applets_built.def"
#undef APPLET
    {"", nullptr, 0},
};
static_assert(sizeof applet_defs / sizeof applet_defs[0] == NUM_APPLETS + 1);

// The strict comparison also rejects a duplicate name, whose second entry lookup_applet would
// never reach because it returns the first match.
constexpr bool names_in_byte_order()
{
    for (int i = 1; i < NUM_APPLETS; i++) {
        // string_view compares as unsigned bytes, as strcmp does.
        if (!(applet_defs[i - 1].name < applet_defs[i].name))
            return false;
    }
    return true;
}
static_assert(names_in_byte_order(), "applets.def must list the names in byte order");

// Names "ar" and "tar" would need 3 + 4 + 1 = 8 bytes; an empty table still needs 1.
constexpr size_t name_list_size()
{
    size_t size = 1; // the final empty name
    for (int i = 0; i < NUM_APPLETS; i++)
        size += applet_defs[i].name.size() + 1;
    return size;
}

constexpr auto build_name_list()
{
    std::array<char, name_list_size()> list{};
    size_t at = 0;
    for (int i = 0; i < NUM_APPLETS; i++) {
        for (char c : applet_defs[i].name)
            list[at++] = c;
        list[at++] = '\0';
    }
    list[at] = '\0';
    return list;
}

// Offsets advance by name length plus NUL, exactly as build_name_list lays the names out; the two
// loops must stay in step.
constexpr auto build_info_table()
{
    std::array<uint16_t, NUM_APPLETS + 1> info{};
    size_t offset = 0;
    for (int i = 0; i < NUM_APPLETS; i++) {
        // Offset 5 with class 2 gives 0x8005. The offset is not masked here, so the size assertion
        // below is what keeps it out of the class bits.
        info[i] = static_cast<uint16_t>(offset | (applet_defs[i].priv_class << APPLET_PRIV_SHIFT));
        offset += applet_defs[i].name.size() + 1;
    }
    return info;
}

constexpr auto name_list = build_name_list();
static_assert(name_list.size() <= APPLET_NAME_OFFSET_MASK + 1, "name offsets must fit in 12 bits");
constexpr auto info_table = build_info_table();

} // namespace

const char *const applet_name_list = name_list.data();
const uint16_t *const applet_info_table = info_table.data();
const applet_main_fn applet_entry_table[NUM_APPLETS + 1] = {
#define APPLET(name, entry, priv_class) entry,
#include "applets_built.def"
#undef APPLET
    nullptr,
};
