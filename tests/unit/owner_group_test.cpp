// Owner operands to ids, against the machine's user and group
// databases; names and ids that exist or not are found at run time.
#include <gtest/gtest.h>

#include "ids.h"

#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

constexpr uint32_t untouched = 0xdeadbeef;

bool plain_name(const char *name)
{
    return !strpbrk(name, ".:") && name[0];
}

// Accounts of this machine the cases are built from.
struct accounts {
    std::string user;      // a user whose primary group differs from its uid
    uint32_t user_uid = 0;
    uint32_t user_gid = 0;
    std::string group;     // a group that is not that primary group
    uint32_t group_gid = 0;
    std::string unknown;   // neither a user nor a group
    uint32_t unknown_id = 0; // neither a uid nor a gid
    bool found = false;
};

accounts find_accounts()
{
    accounts a;
    if (!getpwuid(0) || !getgrgid(0))
        return a;
    setpwent();
    while (struct passwd *pw = getpwent()) {
        if (pw->pw_uid != pw->pw_gid && pw->pw_uid != 0 && plain_name(pw->pw_name)) {
            a.user = pw->pw_name;
            a.user_uid = pw->pw_uid;
            a.user_gid = pw->pw_gid;
            break;
        }
    }
    endpwent();
    setgrent();
    while (struct group *gr = getgrent()) {
        if (gr->gr_gid != a.user_gid && gr->gr_gid != a.user_uid && gr->gr_gid != 0 && plain_name(gr->gr_name)) {
            a.group = gr->gr_name;
            a.group_gid = gr->gr_gid;
            break;
        }
    }
    endgrent();
    a.unknown = "strovek-nobody";
    while (getpwnam(a.unknown.c_str()) || getgrnam(a.unknown.c_str()))
        a.unknown += "x";
    a.unknown_id = 2147483000u;
    while (getpwuid(a.unknown_id) || getgrgid(a.unknown_id))
        a.unknown_id++;
    a.found = !a.user.empty() && !a.group.empty();
    return a;
}

class OwnerOperand : public testing::Test {
protected:
    void SetUp() override
    {
        a = find_accounts();
        if (!a.found)
            GTEST_SKIP() << "no user and group databases with suitable entries reachable";
    }
    accounts a;
};

TEST_F(OwnerOperand, ParsesIntoTheNamedFields)
{
    struct owner_case {
        std::string operand;
        uint32_t uid;
        uint32_t gid;
        std::string text_after; // the caller's text once parsed
    };
    const std::string n = std::to_string(a.unknown_id);
    const std::string uid = std::to_string(a.user_uid);
    const owner_case cases[] = {
        {"root", 0, untouched, "root"},
        {a.user, a.user_uid, untouched, a.user},
        {":" + a.group, untouched, a.group_gid, ":" + a.group},
        {"." + a.group, untouched, a.group_gid, ":" + a.group},
        {a.user + ":" + a.group, a.user_uid, a.group_gid, a.user + ":" + a.group},
        {a.user + "." + a.group, a.user_uid, a.group_gid, a.user + ":" + a.group},
        // Owner with an empty group: the owner's primary group.
        {a.user + ":", a.user_uid, a.user_gid, a.user},
        {a.user + ".", a.user_uid, a.user_gid, a.user},
        {uid + ":", a.user_uid, a.user_gid, uid},
        // A uid without an entry stands for its own group too.
        {n + ":", a.unknown_id, a.unknown_id, n},
        {n, a.unknown_id, untouched, n},
        {":" + n, untouched, a.unknown_id, ":" + n},
        {uid + ":" + n, a.user_uid, a.unknown_id, uid + ":" + n},
        {"0:0", 0, 0, "0:0"},
        {"root:" + a.group, 0, a.group_gid, "root:" + a.group},
        {"00" + uid, a.user_uid, untouched, "00" + uid},
        // The largest id short of the all-ones "no change".
        {"4294967294", 4294967294u, untouched, "4294967294"},
        {"4294967294:4294967294", 4294967294u, 4294967294u, "4294967294:4294967294"},
    };
    for (const owner_case &c : cases) {
        SCOPED_TRACE(c.operand);
        user_group_ids ids{untouched, untouched};
        std::string text = c.operand;
        parse_chown_usergroup_or_die(&ids, text.data());
        EXPECT_EQ(ids.uid, c.uid);
        EXPECT_EQ(ids.gid, c.gid);
        EXPECT_STREQ(text.c_str(), c.text_after.c_str());
    }
}

TEST_F(OwnerOperand, UnknownNamesEndTheProcess)
{
    struct fatal_case {
        std::string operand;
        std::string message;
    };
    const std::string &x = a.unknown;
    const fatal_case cases[] = {
        {x, "unknown user " + x},
        {":" + x, "unknown group " + x},
        {":", "unknown group "},
        {"." + x, "unknown group " + x},
        {x + ":root", "unknown user/group " + x + ":root"},
        {x + ".root", "unknown user/group " + x + ":root"},
        {x + ".", "unknown user/group " + x},
        {"root:" + x, "unknown user/group root:" + x},
        // Only the first '.' separates: the group here is "GROUP.x".
        {a.user + "." + a.group + ".x", "unknown user/group " + a.user + ":" + a.group + ".x"},
        // Not decimal numbers, so names.
        {"+0", "unknown user +0"},
        {" 0", "unknown user  0"},
        {"0x", "unknown user 0x"},
        {"4294967296", "unknown user 4294967296"},
        // All ones would change nothing and report success.
        {"4294967295", "unknown user 4294967295"},
        {":4294967295", "unknown group 4294967295"},
        {"0:4294967295", "unknown user/group 0:4294967295"},
        {"4294967295:0", "unknown user/group 4294967295:0"},
        {"4294967295:", "unknown user/group 4294967295"},
        {":-1", "unknown group -1"},
        {"root:1e3", "unknown user/group root:1e3"},
    };
    for (const fatal_case &c : cases) {
        SCOPED_TRACE(c.operand);
        user_group_ids ids{untouched, untouched};
        std::string text = c.operand;
        EXPECT_EXIT(parse_chown_usergroup_or_die(&ids, text.data()), testing::ExitedWithCode(1),
                    testing::Matcher<const std::string &>("strovek: " + c.message + "\n"));
    }
}

TEST_F(OwnerOperand, ResolvesOwnerAndGroup)
{
    struct resolve_case {
        std::string text;
        int result;
        uint32_t uid;
        uint32_t gid;
    };
    const resolve_case cases[] = {
        // The combined form always sets the group, to the primary one at least.
        {a.user, 1, a.user_uid, a.user_gid},
        {a.user + ":" + a.group, 1, a.user_uid, a.group_gid},
        {a.user + ":7", 1, a.user_uid, 7},
        {a.unknown, 0, untouched, untouched},
        // The owner is written before the group turns out unknown.
        {a.user + ":" + a.unknown, 0, a.user_uid, a.user_gid},
        {a.user + ":", 0, a.user_uid, a.user_gid},
    };
    for (const resolve_case &c : cases) {
        SCOPED_TRACE(c.text);
        user_group_ids ids{untouched, untouched};
        EXPECT_EQ(resolve_user_group(&ids, c.text.c_str()), c.result);
        EXPECT_EQ(ids.uid, c.uid);
        EXPECT_EQ(ids.gid, c.gid);
    }
    user_group_ids ids{untouched, untouched};
    const std::string bad = a.user + ":" + a.unknown;
    EXPECT_EXIT(xresolve_user_group(&ids, bad.c_str()), testing::ExitedWithCode(1),
                testing::Matcher<const std::string &>("strovek: unknown user/group " + bad + "\n"));
}

TEST_F(OwnerOperand, NameToIdConversions)
{
    EXPECT_EQ(xuser_name_to_uid(a.user.c_str()), a.user_uid);
    EXPECT_EQ(xgroup_name_to_gid(a.group.c_str()), a.group_gid);
    EXPECT_EQ(id_from_number_or_name("12", xuser_name_to_uid), 12u);
    EXPECT_EQ(id_from_number_or_name(a.group.c_str(), xgroup_name_to_gid), a.group_gid);
    EXPECT_EXIT(xgroup_name_to_gid(a.unknown.c_str()), testing::ExitedWithCode(1),
                testing::Matcher<const std::string &>("strovek: unknown group " + a.unknown + "\n"));
}

} // namespace
