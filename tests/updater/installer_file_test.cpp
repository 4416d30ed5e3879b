// The installer's file against what another process may have put at its name, or may do to it.
#include "updater/installer_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using mixtrel::updater::AccessList;
using mixtrel::updater::accountsCanBeListed;
using mixtrel::updater::FolderRole;
using mixtrel::updater::folderSharing;
using mixtrel::updater::InstallerFile;
using mixtrel::updater::InstallerFileError;
using mixtrel::updater::isPrivateGroupAccordingTo;
using mixtrel::updater::isPrivateGroupOf;
using mixtrel::updater::readAccessList;
using mixtrel::updater::SharedFolderError;
using mixtrel::updater::unjudgedAccessList;
using mixtrel::updater::UnjudgedList;
using testsupport::TempDir;

constexpr const char* kName = "update20140512_132919.exe";

void writeFile(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string readDescriptor(int fd)
{
    std::string bytes(4096, '\0');
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

void writeDescriptor(int fd, const std::string& bytes)
{
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Says in the test's output that a row, or a part of one, cannot run on this computer and why,
// so that nothing is left out unseen.
void skipRow(const std::string& row, const char* why)
{
    std::cout << "[  SKIPPED ] " << ::testing::UnitTest::GetInstance()->current_test_info()->name() << ", \"" << row
              << "\": " << why << std::endl;
}

// ---------------------------------------------------------------------------------------------
// Who else can change the folder

struct SharingCase {
    const char* name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    const char* reason; // nullptr: not shared
};

TEST(InstallerFolder, SharingFollowsTheModeBitsTheOwnerAndTheGroup)
{
    constexpr uid_t me = 1000;
    constexpr gid_t mine = 1000; // the user's private group
    constexpr gid_t staff = 50; // a group of several accounts
    const auto privateGroup = [](gid_t group, uid_t user) { return group == mine && user == me; };
    const SharingCase cases[] = {
        {"private", 0700, me, staff, nullptr},
        {"readable by all", 0755, me, staff, nullptr},
        {"group-writable, a group of several", 0775, me, staff, "group"},
        {"group-writable, the user's own group", 0775, me, mine, nullptr},
        {"world-writable", 0777, me, mine, "every account"},
        {"only others may write", 0757, me, mine, "every account"},
        {"world-writable and sticky, like /tmp", 01777, me, staff, nullptr},
        {"group-writable and sticky", 01775, me, staff, nullptr},
        {"set-group-id keeps group-writable open", 02775, me, staff, "group"},
        {"root's folder", 0755, 0, 0, nullptr},
        {"root's group-writable folder", 0775, 0, staff, "group"},
        {"root's folder writable by the user's own group", 0775, 0, mine, nullptr},
        {"another account's folder", 0755, 1001, mine, "another account (user id 1001)"},
        {"another account's private folder", 0700, 1001, staff, "another account"},
    };
    for (const SharingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> reason
            = folderSharing(S_IFDIR | c.mode, c.owner, c.group, me, FolderRole::OnTheWay, std::nullopt, privateGroup);
        if (!c.reason) {
            EXPECT_FALSE(reason) << *reason;
        } else {
            ASSERT_TRUE(reason);
            EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
        }
        if (!(c.mode & S_ISVTX)) { // without the sticky bit the installer's own folder is judged alike
            EXPECT_EQ(folderSharing(S_IFDIR | c.mode, c.owner, c.group, me, FolderRole::Destination, std::nullopt,
                                    privateGroup),
                      reason);
        }
    }
    for (const FolderRole role : {FolderRole::OnTheWay, FolderRole::Destination})
        EXPECT_FALSE(folderSharing(S_IFDIR | 0755, 0, 0, 0, role, std::nullopt, privateGroup))
            << "root running from its own folder";
}

// Whoever may write to the folder that receives the installer may put entries of its own beside
// it, sticky bit or not: a download folder like /tmp is refused. Only on the way does the sticky
// bit keep what is there in place.
TEST(InstallerFolder, TheInstallersOwnFolderIsNotSparedForItsStickyBit)
{
    constexpr uid_t me = 1000;
    constexpr gid_t mine = 1000;
    constexpr gid_t staff = 50;
    const auto privateGroup = [](gid_t group, uid_t user) { return group == mine && user == me; };
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        gid_t group;
        const char* onTheWay; // nullptr: not shared
        const char* receiving;
    };
    const Case cases[] = {
        {"world-writable and sticky, like /tmp", 01777, 0, 0, nullptr, "every account may write to it"},
        {"the user's own, world-writable and sticky", 01777, me, mine, nullptr, "every account may write to it"},
        {"group-writable and sticky", 01775, me, staff, nullptr, "the accounts of its group may write to it"},
        {"sticky, writable by the user's own group", 01775, me, mine, nullptr, nullptr},
        {"sticky, writable by its owner alone", 01755, me, staff, nullptr, nullptr},
        {"another account's sticky folder", 01777, 1001, staff, "another account (user id 1001)",
         "another account (user id 1001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [role, expected] : {std::pair{FolderRole::OnTheWay, c.onTheWay},
                                             std::pair{FolderRole::Destination, c.receiving}}) {
            SCOPED_TRACE(role == FolderRole::OnTheWay ? "on the way" : "receiving the installer");
            const std::optional<std::string> reason
                = folderSharing(S_IFDIR | c.mode, c.owner, c.group, me, role, std::nullopt, privateGroup);
            if (!expected) {
                EXPECT_FALSE(reason) << *reason;
            } else {
                ASSERT_TRUE(reason);
                EXPECT_NE(reason->find(expected), std::string::npos) << *reason;
            }
        }
    }
}

// With an access list, the mode's group bits are only its mask: every entry counts for what it
// grants through the mask, the owning group's own entry judged apart from the mask.
TEST(InstallerFolder, AnAccessListCountsForWhatEachEntryGrantsThroughTheMask)
{
    constexpr uid_t me = 1000;
    constexpr gid_t mine = 1000;
    constexpr gid_t staff = 50;
    const auto privateGroup = [](gid_t group, uid_t user) { return group == mine && user == me; };
    struct Case {
        const char* name;
        mode_t mode; // the group bits are the mask's
        uid_t owner;
        gid_t group;
        AccessList access;
        FolderRole role;
        const char* reason; // nullptr: not shared
    };
    const Case cases[] = {
        {"another account may write", 0775, me, mine, {false, true, {1001}, {}}, FolderRole::Destination,
         "the account with user id 1001 may write to it"},
        {"another account may write, above", 0775, me, mine, {false, true, {1001}, {}}, FolderRole::OnTheWay,
         "user id 1001"},
        {"another account's write taken away by the mask", 0755, me, mine, {true, false, {1001}, {}},
         FolderRole::Destination, nullptr},
        {"the user named in its own list", 0775, me, staff, {false, true, {me}, {}}, FolderRole::Destination, nullptr},
        {"root named in the list", 0775, me, staff, {false, true, {0}, {}}, FolderRole::Destination, nullptr},
        {"a group of several may write", 0775, me, mine, {false, true, {}, {staff}}, FolderRole::Destination,
         "the accounts of group id 50 may write to it"},
        {"the user's own group named", 0775, me, staff, {false, true, {}, {mine}}, FolderRole::Destination, nullptr},
        {"a group of several taken away by the mask", 0755, me, mine, {false, false, {}, {staff}},
         FolderRole::Destination, nullptr},
        {"owning group of several writes", 0775, me, staff, {true, true, {}, {}}, FolderRole::Destination,
         "the accounts of its group"},
        {"owning group of several reads only, the mask opened for the user", 0775, me, staff, {false, true, {me}, {}},
         FolderRole::Destination, nullptr},
        {"the user's own owning group writes", 0775, me, mine, {true, true, {me}, {}}, FolderRole::Destination, nullptr},
        {"everybody may write, whatever the list", 0777, me, mine, {false, true, {}, {}}, FolderRole::Destination,
         "every account"},
        {"sticky on the way, another account named", 01775, me, mine, {false, true, {1001}, {}}, FolderRole::OnTheWay,
         nullptr},
        {"sticky and receiving, another account named", 01775, me, mine, {false, true, {1001}, {}},
         FolderRole::Destination, "user id 1001"},
        {"another account's folder", 0755, 1001, mine, {false, false, {}, {}}, FolderRole::OnTheWay,
         "another account (user id 1001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> reason
            = folderSharing(S_IFDIR | c.mode, c.owner, c.group, me, c.role, c.access, privateGroup);
        if (!c.reason) {
            EXPECT_FALSE(reason) << *reason;
        } else {
            ASSERT_TRUE(reason);
            EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
        }
    }
}

// A group is the user's own only when the user is its one member: no group that nobody names,
// and no group of which the user is not a member at all.
TEST(InstallerFolder, APrivateGroupHasTheUserAsItsOnlyMember)
{
    constexpr gid_t kNoSuchGroup = 4242424;
    constexpr uid_t kNoSuchUser = 4242424;
    EXPECT_FALSE(isPrivateGroupOf(kNoSuchGroup, ::geteuid()));
    EXPECT_FALSE(isPrivateGroupOf(::getegid(), kNoSuchUser)) << "the user's own group is not another's";
}

// Where the accounts come from, as the name service switch names their sources: a group counts
// as the user's own only when every source lists all the accounts it knows.
TEST(InstallerFolder, AccountsCountAsListedOnlyFromSourcesThatListThemAll)
{
    struct Case {
        const char* name;
        const char* text;
        bool listed;
    };
    const Case cases[] = {
        {"Debian's own",
         "passwd:         files systemd\ngroup:          files systemd\nshadow:         files\n"
         "hosts:          files dns\n",
         true},
        {"files alone; tabs, actions and comments",
         "# passwd: ldap\npasswd:\tfiles\n"
         "group: files [NOTFOUND=return] systemd # local ones\n",
         true},
        {"other databases from the network", "passwd: files\ngroup: files\nhosts: files dns ldap\nnetgroup: nis\n",
         true},
        {"accounts from LDAP", "passwd: files ldap\ngroup: files\n", false},
        {"groups from SSSD", "passwd: files\ngroup: files sss\n", false},
        {"NIS behind an action", "passwd: files [NOTFOUND=return] nis\ngroup: files\n", false},
        {"compat, which draws entries from NIS", "passwd: compat\ngroup: compat\n", false},
        {"winbind", "passwd: files winbind\ngroup: files winbind\n", false},
        {"a database named in capitals", "PASSWD: files ldap\ngroup: files\n", false},
        {"a second passwd line", "passwd: files\ngroup: files\npasswd: ldap\n", false},
        {"no group line", "passwd: files\n", false},
        {"no passwd line", "group: files\n", false},
        {"a line without sources", "passwd:\ngroup: files\n", false},
        {"empty", "", false},
        // initgroups, when there, gives the accounts their groups at login.
        {"initgroups from the files", "passwd: files\ngroup: files\ninitgroups: files\n", true},
        {"initgroups from SSSD", "passwd: files\ngroup: files\ninitgroups: sss\n", false},
        {"initgroups from LDAP behind an action",
         "passwd: files\ngroup: files\ninitgroups: files [SUCCESS=continue] ldap\n", false},
        {"initgroups without sources", "passwd: files\ngroup: files\ninitgroups:\n", false},
        {"initgroups alone", "initgroups: files\n", false},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.path() / "nsswitch.conf", c.text);
        EXPECT_EQ(accountsCanBeListed(dir.path() / "nsswitch.conf"), c.listed);
    }
    EXPECT_FALSE(accountsCanBeListed(dir.path() / "missing.conf")) << "a file that cannot be read tells nothing";

    // Whether systemd is among the sources, which decides how the accounts are read.
    const std::pair<const char*, bool> systemd[] = {
        {"passwd: files\ngroup: files\n", false},
        {"passwd: files systemd\ngroup: files\n", true},
        {"passwd: files\ngroup: files [NOTFOUND=return] systemd\n", true},
        {"passwd: files\ngroup: files\ninitgroups: files systemd\n", true},
        {"passwd: files systemd\ngroup: files ldap\n", false}, // not listable at all
    };
    for (const auto& [text, named] : systemd) {
        SCOPED_TRACE(text);
        writeFile(dir.path() / "nsswitch.conf", text);
        EXPECT_EQ(mixtrel::updater::accountSources(dir.path() / "nsswitch.conf").systemd, named);
    }
}

// The accounts and groups as /etc/passwd and /etc/group hold them.
struct LocalAccounts {
    std::map<std::string, std::pair<uid_t, gid_t>> accounts; // name: user id and primary group
    std::map<gid_t, std::vector<std::string>> members; // group: the accounts it lists
};

std::vector<std::string> fields(const std::string& line, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    if (!line.empty() && line.back() == separator)
        parts.emplace_back();
    return parts;
}

LocalAccounts readLocalAccounts()
{
    LocalAccounts local;
    std::istringstream passwd(readFile("/etc/passwd"));
    for (std::string line; std::getline(passwd, line);) {
        const std::vector<std::string> f = fields(line, ':');
        if (f.size() >= 4 && !line.starts_with('#'))
            local.accounts[f[0]] = {static_cast<uid_t>(std::stoul(f[2])), static_cast<gid_t>(std::stoul(f[3]))};
    }
    std::istringstream group(readFile("/etc/group"));
    for (std::string line; std::getline(group, line);) {
        const std::vector<std::string> f = fields(line, ':');
        if (f.size() < 4 || line.starts_with('#'))
            continue;
        std::vector<std::string>& listed = local.members[static_cast<gid_t>(std::stoul(f[2]))];
        for (const std::string& name : fields(f[3], ','))
            if (!name.empty())
                listed.push_back(name);
    }
    return local;
}

// Whether the files make `user` the group's one member.
bool privateByTheFiles(const LocalAccounts& local, gid_t group, uid_t user)
{
    const auto listed = local.members.find(group);
    if (listed == local.members.end())
        return false;
    bool member = false;
    for (const std::string& name : listed->second) {
        const auto account = local.accounts.find(name);
        if (account == local.accounts.end() || account->second.first != user)
            return false;
        member = true;
    }
    for (const auto& [name, ids] : local.accounts) {
        if (ids.second != group)
            continue;
        if (ids.first != user)
            return false;
        member = true;
    }
    return member;
}

// Every group of this computer, judged for its accounts and for the one running the tests, as
// the account files judge it; never private when the sources are not all listable or the switch
// file cannot be read; and the same when each entry is larger than the buffer first given.
TEST(InstallerFolder, PrivateGroupsAreFoundInTheWholeListingOfTheAccounts)
{
    if (!accountsCanBeListed(mixtrel::updater::kNameServiceSwitch))
        GTEST_SKIP() << "this computer takes its accounts from a source that need not list them all";
    const LocalAccounts local = readLocalAccounts();
    const TempDir dir;
    const fs::path listable = dir.path() / "files.conf";
    const fs::path filesOnly = dir.path() / "files-only.conf";
    const fs::path network = dir.path() / "ldap.conf";
    writeFile(listable, "passwd: files systemd\ngroup: files systemd\n");
    writeFile(filesOnly, "passwd: files\ngroup: files\n");
    writeFile(network, "passwd: files ldap\ngroup: files ldap\n");
    std::vector<std::pair<gid_t, uid_t>> pairs;
    for (const auto& [name, ids] : local.accounts)
        pairs.emplace_back(ids.second, ids.first);
    for (const auto& [group, members] : local.members)
        pairs.emplace_back(group, ::geteuid());
    int privateOnes = 0;
    for (const auto& [group, user] : pairs) {
        SCOPED_TRACE("group " + std::to_string(group) + ", user " + std::to_string(user));
        const bool expected = privateByTheFiles(local, group, user);
        privateOnes += expected ? 1 : 0;
        EXPECT_EQ(isPrivateGroupOf(group, user), expected);
        EXPECT_EQ(isPrivateGroupAccordingTo(listable, group, user), expected);
        EXPECT_EQ(isPrivateGroupAccordingTo(listable, group, user, 16), expected) << "read into a buffer grown";
        EXPECT_EQ(isPrivateGroupAccordingTo(filesOnly, group, user), expected);
        EXPECT_EQ(isPrivateGroupAccordingTo(filesOnly, group, user, 16), expected)
            << "the files read into a buffer grown";
        EXPECT_FALSE(isPrivateGroupAccordingTo(network, group, user));
        EXPECT_FALSE(isPrivateGroupAccordingTo(dir.path() / "missing.conf", group, user));
    }
    EXPECT_GT(privateOnes, 0) << "root's group at least is its own";
}

// Account and group files written for a case, read with the files as the only source.
TEST(InstallerFolder, PrivateGroupsAreJudgedFromEveryEntryOfTheFiles)
{
    constexpr uid_t me = 4242001;
    constexpr gid_t mine = 4242001;
    const std::string longGecos(100000, 'g');
    const std::string myAccount = "me:x:4242001:4242001::/home/me:/bin/sh\n";
    const std::string rootAccount = "root:x:0:0:root:/root:/bin/bash\n";
    struct Case {
        const char* name;
        std::string passwd;
        std::string group;
        bool isPrivate;
    };
    const Case cases[] = {
        {"the user's group, nobody else's", rootAccount + myAccount, "root:x:0:\nme:x:4242001:\n", true},
        {"the user listed as its member", rootAccount + myAccount, "me:x:4242001:me\n", true},
        {"another account's primary group too", rootAccount + myAccount + "other:x:4242002:4242001::/:/bin/sh\n",
         "me:x:4242001:\n", false},
        {"another account listed as its member", rootAccount + myAccount + "other:x:4242002:4242002::/:/bin/sh\n",
         "me:x:4242001:other\n", false},
        {"root listed as its member", rootAccount + myAccount, "me:x:4242001:root\n", false},
        {"a listed name that is no account", rootAccount + myAccount, "me:x:4242001:ghost\n", false},
        {"a second entry with the same id lists another account",
         rootAccount + myAccount + "other:x:4242002:4242002::/:/bin/sh\n", "me:x:4242001:\nalias:x:4242001:other\n",
         false},
        {"the account of the same name twice, once another's",
         rootAccount + myAccount + "me:x:4242002:4242002::/:/bin/sh\n", "me:x:4242001:me\n", false},
        {"a long entry before the other account",
         rootAccount + myAccount + "long:x:4242003:4242003:" + longGecos
             + ":/:/bin/sh\nother:x:4242002:4242001::/:/bin/sh\n",
         "me:x:4242001:\n", false},
        {"a long entry of the user's own", rootAccount + "me:x:4242001:4242001:" + longGecos + ":/:/bin/sh\n",
         "me:x:4242001:\n", true},
        {"a long group entry before the group", rootAccount + myAccount,
         "big:x:4242009:" + std::string(50000, 'm') + "\nme:x:4242001:\n", true},
        {"the user not among the accounts", rootAccount, "me:x:4242001:\n", false},
        {"the group not among the groups", rootAccount + myAccount, "root:x:0:\n", false},
        {"no account file", "", "me:x:4242001:\n", false},
    };
    const TempDir dir;
    const fs::path filesOnly = dir.path() / "nsswitch.conf";
    writeFile(filesOnly, "passwd: files\ngroup: files\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mixtrel::updater::AccountFiles files{dir.path() / "passwd", dir.path() / "group"};
        fs::remove(files.passwd);
        if (!c.passwd.empty())
            writeFile(files.passwd, c.passwd);
        writeFile(files.group, c.group);
        EXPECT_EQ(isPrivateGroupAccordingTo(filesOnly, mine, me, 16384, files), c.isPrivate);
        EXPECT_EQ(isPrivateGroupAccordingTo(filesOnly, mine, me, 16, files), c.isPrivate) << "a buffer grown";
    }
}

// The account files are read through streams of their own, so a thread that walks the C library's
// listing of the accounts all the while changes no verdict; with systemd among the sources, whose
// accounts only that listing gives, it may make a group of the user's count as shared, never the
// other way round.
TEST(InstallerFolder, AListingOfTheAccountsInAnotherThreadChangesNoVerdict)
{
    if (!accountsCanBeListed(mixtrel::updater::kNameServiceSwitch))
        GTEST_SKIP() << "this computer takes its accounts from a source that need not list them all";
    const LocalAccounts local = readLocalAccounts();
    const TempDir dir;
    const fs::path filesOnly = dir.path() / "files.conf";
    const fs::path withSystemd = dir.path() / "systemd.conf";
    writeFile(filesOnly, "passwd: files\ngroup: files\n");
    writeFile(withSystemd, "passwd: files systemd\ngroup: files systemd\n");
    std::vector<std::pair<gid_t, uid_t>> pairs;
    for (const auto& [name, ids] : local.accounts)
        pairs.emplace_back(ids.second, ids.first);
    std::atomic<bool> done{false};
    std::atomic<long> walked{0};
    std::thread walker([&] {
        while (!done) {
            ::setpwent();
            while (::getpwent() != nullptr)
                ++walked;
            ::endpwent();
        }
    });
    int wrong = 0;
    int openedByTheWalker = 0;
    for (int round = 0; round < 100; ++round) {
        for (const auto& [group, user] : pairs) {
            const bool expected = privateByTheFiles(local, group, user);
            wrong += isPrivateGroupAccordingTo(filesOnly, group, user) != expected ? 1 : 0;
            openedByTheWalker += !expected && isPrivateGroupAccordingTo(withSystemd, group, user) ? 1 : 0;
        }
    }
    done = true;
    walker.join();
    EXPECT_GT(walked.load(), 0);
    EXPECT_EQ(wrong, 0) << "verdicts from the files alone changed by the other thread's listing";
    EXPECT_EQ(openedByTheWalker, 0) << "shared groups taken for private ones while another thread listed the accounts";
}

// The group a test folder gets when it must be one of several accounts: as root, a group no
// account has; nobody else can give a folder away, so then the folder's own group is judged.
gid_t groupOfSeveral(const fs::path& folder)
{
    if (::geteuid() == 0 && ::chown(folder.c_str(), static_cast<uid_t>(-1), 4242424) == 0)
        return 4242424;
    struct stat status { };
    ::stat(folder.c_str(), &status);
    return status.st_gid;
}

TEST(InstallerFolder, SharedFoldersAreRefusedBeforeAnythingIsCreated)
{
    struct Case {
        const char* name;
        fs::perms permissions;
        bool shared;
    };
    using P = fs::perms;
    const Case cases[] = {
        {"0700", P::owner_all, false},
        {"0755", P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec, false},
        {"0775", P::owner_all | P::group_all | P::others_read | P::others_exec, true},
        {"0777", P::all, true},
        {"1777, like /tmp: sticky, but anybody may put files beside the installer", P::all | P::sticky_bit, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        fs::permissions(dir.path(), c.permissions);
        const bool groupOnly = (c.permissions & P::group_write) != P::none && (c.permissions & P::others_write) == P::none;
        if (groupOnly && isPrivateGroupOf(groupOfSeveral(dir.path()), ::geteuid())) {
            skipRow(c.name, "an ordinary account cannot give a folder a group of several");
            continue;
        }
        if (c.shared) {
            EXPECT_THROW(InstallerFile(dir.path(), kName), SharedFolderError);
            EXPECT_FALSE(fs::exists(dir.path() / kName));
        } else {
            EXPECT_NO_THROW(InstallerFile(dir.path(), kName));
        }
    }
    if (::geteuid() == 0) { // only root can give a folder to another account
        const TempDir dir;
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
        EXPECT_THROW(InstallerFile(dir.path(), kName), SharedFolderError);
        EXPECT_FALSE(fs::exists(dir.path() / kName));
    } else {
        skipRow("another account's folder", "only root can give a folder to another account");
    }
}

// Every folder on the way to the program's is judged too: whoever can move or replace one of
// them can hand the opener another file at the same path.
TEST(InstallerFolder, FoldersAboveTheProgramsAreJudgedToo)
{
    using P = fs::perms;
    const P open = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
    struct Case {
        const char* name;
        P parent;
        const char* reason; // nullptr: taken
    };
    const Case cases[] = {
        {"parent 0755", open, nullptr},
        {"parent 0711, searchable only", P::owner_all | P::group_exec | P::others_exec, nullptr},
        {"parent 1777, like /tmp", P::all | P::sticky_bit, nullptr},
        {"parent 0777", P::all, "every account may write to it"},
        {"parent 0775", P::owner_all | P::group_all | P::others_read | P::others_exec, "the accounts of its group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const fs::path parent = dir.path() / "shared";
        const fs::path program = parent / "program";
        fs::create_directories(program);
        fs::permissions(parent, c.parent);
        fs::permissions(program, P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec);
        const bool groupOnly = (c.parent & P::group_write) != P::none && (c.parent & P::others_write) == P::none;
        if (groupOnly && isPrivateGroupOf(groupOfSeveral(parent), ::geteuid())) {
            skipRow(c.name, "an ordinary account cannot give a folder a group of several");
            continue;
        }
        if (!c.reason) {
            EXPECT_NO_THROW(InstallerFile(program, kName));
            continue;
        }
        try {
            InstallerFile file(program, kName);
            ADD_FAILURE() << "created below a folder other accounts can change";
        } catch (const SharedFolderError& error) {
            EXPECT_EQ(error.folder(), parent.string() + "/");
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
        EXPECT_FALSE(fs::exists(program / kName));
    }
    if (::geteuid() == 0) { // only root can give a folder to another account
        const TempDir dir;
        fs::create_directories(dir.path() / "theirs" / "program");
        ASSERT_EQ(::chown((dir.path() / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_THROW(InstallerFile(dir.path() / "theirs" / "program", kName), SharedFolderError);
    } else {
        skipRow("another account's folder above", "only root can give a folder to another account");
    }
}

// The way to the folder is taken step by step and through no link, so the folders judged are
// the ones the path leads through.
TEST(InstallerFolder, TheWayToTheFolderLeadsThroughNoLink)
{
    const TempDir dir;
    fs::create_directories(dir.path() / "real" / "program");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    try {
        InstallerFile file(dir.path() / "link" / "program", kName);
        ADD_FAILURE() << "created through a link";
    } catch (const SharedFolderError&) {
        ADD_FAILURE() << "a link is not a shared folder";
    } catch (const InstallerFileError& error) {
        EXPECT_NE(std::string(error.what()).find("is a link"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(dir.path() / "real" / "program" / kName));
    EXPECT_THROW(InstallerFile(fs::path("relative") / "program", kName), InstallerFileError);
    EXPECT_NO_THROW(InstallerFile(dir.path() / "real" / "program" / "", kName)) << "a trailing separator";
}

TEST(InstallerFolder, MissingFolderNamesTheSystemsReason)
{
    const TempDir dir;
    try {
        InstallerFile file(dir.path() / "gone", kName);
        ADD_FAILURE() << "created in a folder that is not there";
    } catch (const SharedFolderError&) {
        ADD_FAILURE() << "a missing folder is not a shared one";
    } catch (const InstallerFileError& error) {
        EXPECT_STREQ(error.what(), "No such file or directory");
    }
}

// A host that downloads to a folder like /tmp is refused, and told why: every account may put
// its own files beside the installer there, although none may remove it.
TEST(InstallerFolder, AFolderLikeTmpCannotReceiveTheInstaller)
{
    const auto expectRefused = [](const fs::path& folder) {
        try {
            InstallerFile file(folder, kName);
            ADD_FAILURE() << "created in a folder every account may write to";
        } catch (const SharedFolderError& error) {
            EXPECT_EQ(error.folder(), folder.string() + "/");
            EXPECT_STREQ(error.what(), "every account may write to it");
        }
        EXPECT_FALSE(fs::exists(folder / kName));
    };
    const TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    expectRefused(dir.path());
    struct stat tmp { };
    if (::stat("/tmp", &tmp) == 0 && S_ISDIR(tmp.st_mode) && (tmp.st_mode & 07777) == 01777 && tmp.st_uid == 0) {
        SCOPED_TRACE("/tmp itself");
        expectRefused("/tmp");
    }
}

// ---------------------------------------------------------------------------------------------
// Access lists

constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 4242424; // no account's group

struct AclFree {
    void operator()(void* object) const noexcept { ::acl_free(object); }
};
using UniqueAcl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

// Gives the folder the access list written as setfacl takes it ("u::rwx,g::r-x,o::r-x,u:65534:rwx"),
// the mask worked out as setfacl does when the text names an account or group and gives none.
// False when the folder's file system keeps no access lists.
bool setAccessList(const fs::path& folder, const std::string& text)
{
    UniqueAcl list(::acl_from_text(text.c_str()));
    if (!list)
        throw std::runtime_error("not an access list: " + text);
    if (::acl_entries(list.get()) > 3 && text.find("m::") == std::string::npos) {
        acl_t calculated = list.release();
        const int result = ::acl_calc_mask(&calculated);
        list.reset(calculated);
        if (result != 0)
            throw std::runtime_error("no mask for " + text);
    }
    if (::acl_valid(list.get()) != 0)
        throw std::runtime_error("an invalid access list: " + text);
    if (::acl_set_file(folder.c_str(), ACL_TYPE_ACCESS, list.get()) != 0) {
        if (errno == ENOTSUP)
            return false;
        throw std::runtime_error("cannot set the access list of " + folder.string());
    }
    return true;
}

AccessList sorted(AccessList access)
{
    std::ranges::sort(access.writingUsers);
    std::ranges::sort(access.writingGroups);
    return access;
}

// Read through a descriptor opened for the folder's path alone, as the walk holds each folder:
// every named entry that may write, the owning group's entry and the mask, apart; nothing when
// the list holds only what the mode shows.
TEST(InstallerFolderAccessList, IsReadAsTheFolderHasIt)
{
    struct Case {
        const char* name;
        const char* list;
        std::optional<AccessList> read;
    };
    const Case cases[] = {
        {"only the entries the mode shows", "u::rwx,g::rwx,o::r-x", std::nullopt},
        {"a named account and group, their write taken away by the mask",
         "u::rwx,g::r-x,o::r-x,u:65534:rwx,g:4242424:rwx,m::r-x", AccessList{false, false, {65534}, {4242424}}},
        {"named entries that only read", "u::rwx,g::rwx,o::---,u:65534:r-x,g:4242424:r--",
         AccessList{true, true, {}, {}}},
        {"several that write, the owning group not", "u::rwx,g::r-x,o::---,u:65534:rwx,u:4242423:-w-,g:4242424:rwx",
         AccessList{false, true, {65534, 4242423}, {4242424}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        if (!setAccessList(dir.path(), c.list))
            GTEST_SKIP() << "the file system of " << dir.path() << " keeps no access lists";
        const mixtrel::platform::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);
        const std::optional<AccessList> read = readAccessList(folder.get(), dir.path());
        ASSERT_EQ(read.has_value(), c.read.has_value());
        if (read) {
            EXPECT_EQ(sorted(*read), sorted(*c.read));
        }
    }
}

// File systems that keep access lists of another kind (the NFS client's system.nfs4_acl, the CIFS
// client's system.cifs_acl) answer that they keep no POSIX list; a folder with such a list is
// refused, whatever its mode, since what the list grants is not read. Only those clients give
// those attributes, so an attribute of the user's namespace stands in for one.
TEST(InstallerFolderAccessList, ListsOfAnotherKindAreFoundAndRefused)
{
    const TempDir dir;
    const mixtrel::platform::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    EXPECT_EQ(unjudgedAccessList(folder.get(), dir.path()), "") << "a local file system keeps neither";
    EXPECT_NO_THROW(InstallerFile(dir.path(), kName));

    constexpr UnjudgedList standIn[] = {{"user.mixtrel-test-acl", "a stand-in"}};
    EXPECT_EQ(unjudgedAccessList(folder.get(), dir.path(), standIn), "");
    if (::setxattr(dir.path().c_str(), standIn[0].attribute, "x", 1, 0) != 0)
        GTEST_SKIP() << "the file system of " << dir.path() << " keeps no extended attributes of users";
    EXPECT_EQ(unjudgedAccessList(folder.get(), dir.path(), standIn), "a stand-in") << "read through O_PATH";

    constexpr uid_t me = 1000;
    constexpr gid_t mine = 1000;
    const auto privateGroup = [](gid_t group, uid_t user) { return group == mine && user == me; };
    const AccessList nfs4{.unjudged = "NFSv4"};
    for (const mode_t mode : {0700, 0755, 0775, 01777}) {
        for (const FolderRole role : {FolderRole::OnTheWay, FolderRole::Destination}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + (role == FolderRole::OnTheWay ? ", on the way" : ""));
            const std::optional<std::string> reason
                = folderSharing(S_IFDIR | mode, me, mine, me, role, nfs4, privateGroup);
            ASSERT_TRUE(reason);
            EXPECT_NE(reason->find("access list of another kind (NFSv4)"), std::string::npos) << *reason;
        }
    }
    EXPECT_EQ(folderSharing(S_IFDIR | 0755, 1001, mine, me, FolderRole::OnTheWay, nfs4, privateGroup),
              "it belongs to another account (user id 1001)");
}

// What another account (kOtherUser, also in kOtherGroup) manages in a folder.
enum class Reach {
    Nothing,
    PutsItsOwn, // an entry of its own in the folder, beside what is there
    Replaces, // moves `entry` aside, free to put its own in its place
};

// Becomes the other account in a child process, which needs root, and tries.
std::optional<Reach> otherAccountReach(const fs::path& folder, const std::string& entry)
{
    const std::string from = (folder / entry).string();
    const std::string aside = (folder / "moved-aside").string();
    const std::string own = (folder / "theirs").string();
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("cannot start another process");
    if (child == 0) {
        const gid_t groups[] = {kOtherGroup};
        if (::setgroups(1, groups) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
            ::_exit(3);
        if (::access(folder.c_str(), X_OK) != 0)
            ::_exit(4);
        if (::rename(from.c_str(), aside.c_str()) == 0)
            ::_exit(0);
        ::_exit(::mkdir(own.c_str(), 0755) == 0 ? 1 : 2);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        throw std::runtime_error("the other account's process failed");
    switch (WEXITSTATUS(status)) {
    case 0:
        return Reach::Replaces;
    case 1:
        return Reach::PutsItsOwn;
    case 2:
        return Reach::Nothing;
    default:
        return std::nullopt; // it could not become that account or cannot reach the folder
    }
}

// A folder whose access list lets another account or group write to it is refused, the
// program's own or one above it; an entry that only reads, or whose write permission the mask
// takes away, opens nothing; and a sticky folder above stays acceptable. As root, the other
// account then tries what it would do to the installer, to show that each refusal is one.
TEST(InstallerFolderAccessList, FoldersItOpensToAnotherAccountAreRefused)
{
    enum class Group {
        AsMade, // the folder keeps the group it was made with
        OfSeveral, // the folder is given a group of several accounts, kOtherGroup among them
        Private, // the folder's group must be the user's alone
    };
    struct Case {
        const char* name;
        bool above; // the list is on the folder above the program's, not on the program's own
        mode_t mode;
        Group group;
        const char* list; // nullptr: the mode alone
        const char* reason; // nullptr: taken
        Reach reach;
    };
    const Case cases[] = {
        {"another account may write to the program's folder", false, 0755, Group::AsMade,
         "u::rwx,g::r-x,o::r-x,u:65534:rwx", "the account with user id 65534 may write to it, as its access list allows",
         Reach::Replaces},
        {"another account may write to the folder above", true, 0755, Group::AsMade, "u::rwx,g::r-x,o::r-x,u:65534:rwx",
         "the account with user id 65534 may write to it, as its access list allows", Reach::Replaces},
        {"another account may read and enter", false, 0755, Group::AsMade, "u::rwx,g::r-x,o::r-x,u:65534:r-x",
         nullptr, Reach::Nothing},
        {"another group may write to the program's folder", false, 0755, Group::AsMade,
         "u::rwx,g::r-x,o::r-x,g:4242424:rwx", "the accounts of group id 4242424 may write to it, as its access list "
                                               "allows",
         Reach::Replaces},
        {"another group may write to the folder above", true, 0755, Group::AsMade, "u::rwx,g::r-x,o::r-x,g:4242424:rwx",
         "the accounts of group id 4242424 may write to it", Reach::Replaces},
        {"the mask takes another account's write away", false, 0755, Group::AsMade,
         "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::r-x", nullptr, Reach::Nothing},
        {"the mask takes another group's write away, above", true, 0755, Group::AsMade,
         "u::rwx,g::r-x,o::r-x,g:4242424:rwx,m::r-x", nullptr, Reach::Nothing},
        {"the mask opened for root alone; the folder's group of several only reads", false, 0755, Group::OfSeveral,
         "u::rwx,g::r-x,o::r-x,u:0:rwx", nullptr, Reach::Nothing},
        {"the folder's group of several writes beside a named account", false, 0755, Group::OfSeveral,
         "u::rwx,g::rwx,o::r-x,u:0:rwx", "the accounts of its group may write to it", Reach::Replaces},
        {"a sticky folder above, open to every account and named for another", true, 01777, Group::AsMade,
         "u::rwx,g::r-x,o::rwx,u:65534:rwx", nullptr, Reach::PutsItsOwn},
        {"a sticky program's folder another account may write to", false, 01755, Group::AsMade,
         "u::rwx,g::r-x,o::r-x,u:65534:rwx", "the account with user id 65534 may write to it", Reach::PutsItsOwn},
        {"a program's folder like /tmp", false, 01777, Group::AsMade, nullptr, "every account may write to it",
         Reach::PutsItsOwn},
        {"writable by the user's own group, no list", false, 0775, Group::Private, nullptr, nullptr, Reach::Nothing},
        {"writable by the user's own group in its list", false, 0755, Group::Private, "u::rwx,g::rwx,o::r-x,u:0:rwx",
         nullptr, Reach::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const fs::path parent = dir.path() / "shared";
        const fs::path program = parent / "program";
        fs::create_directories(program);
        for (const fs::path& folder : {dir.path(), parent, program}) // the other account's way in
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        const fs::path judged = c.above ? parent : program;
        ASSERT_EQ(::chmod(judged.c_str(), c.mode), 0);
        if (c.group == Group::OfSeveral && isPrivateGroupOf(groupOfSeveral(judged), ::geteuid())) {
            skipRow(c.name, "an ordinary account cannot give a folder a group of several");
            continue;
        }
        if (c.group == Group::Private) {
            struct stat status { };
            ASSERT_EQ(::stat(judged.c_str(), &status), 0);
            if (!isPrivateGroupOf(status.st_gid, ::geteuid())) {
                skipRow(c.name, "the folders of this account get a group of several");
                continue;
            }
        }
        if (c.list && !setAccessList(judged, c.list))
            GTEST_SKIP() << "the file system of " << dir.path() << " keeps no access lists";
        try {
            InstallerFile file(program, kName);
            EXPECT_FALSE(c.reason) << "created in a folder another account can change";
        } catch (const SharedFolderError& error) {
            ASSERT_TRUE(c.reason) << error.what();
            EXPECT_EQ(error.folder(), judged.string() + "/");
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
        EXPECT_FALSE(fs::exists(program / kName));

        if (::geteuid() != 0) {
            skipRow(std::string(c.name) + ", tried by the other account", "becoming another account takes root");
            continue;
        }
        writeFile(program / "installer.exe", "the verified installer");
        const std::optional<Reach> reach = otherAccountReach(judged, c.above ? "program" : "installer.exe");
        ASSERT_TRUE(reach) << "the other account cannot be become, or cannot reach " << judged;
        EXPECT_EQ(*reach, c.reach);
    }
}

// ---------------------------------------------------------------------------------------------
// Whatever is at the name before the download

struct PlantedCase {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& outside)> plant;
    const char* refusedFor; // nullptr: replaced by a new file of our own
};

TEST(InstallerFileCreation, AnEntryAtTheNameIsReplacedNeverFollowed)
{
    const auto link = [](const char* target) {
        return [target](const fs::path& folder, const fs::path& outside) {
            fs::create_symlink(outside / target, folder / kName);
        };
    };
    const PlantedCase cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, nullptr},
        {"an earlier download", [](const fs::path& folder, const fs::path&) { writeFile(folder / kName, std::string(200000, 'x')); }, nullptr},
        {"a link to a file outside", link("victim.txt"), nullptr},
        {"a dangling link", link("not-yet.exe"), nullptr},
        {"a link to a folder outside", link("."), nullptr},
        {"a hard link to a file outside", [](const fs::path& folder, const fs::path& outside) {
             fs::create_hard_link(outside / "victim.txt", folder / kName);
         }, nullptr},
        {"a pipe", [](const fs::path& folder, const fs::path&) { ASSERT_EQ(::mkfifo((folder / kName).c_str(), 0644), 0); }, nullptr},
        {"a read-only file", [](const fs::path& folder, const fs::path&) {
             writeFile(folder / kName, "old");
             fs::permissions(folder / kName, fs::perms::owner_read);
         }, nullptr},
        {"a folder", [](const fs::path& folder, const fs::path&) { fs::create_directory(folder / kName); }, "a folder of that name"},
    };
    for (const PlantedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir folder;
        const TempDir outside;
        writeFile(outside.path() / "victim.txt", "the victim's bytes");
        c.plant(folder.path(), outside.path());

        const auto start = std::chrono::steady_clock::now();
        std::optional<InstallerFile> file;
        try {
            file.emplace(folder.path(), kName);
        } catch (const InstallerFileError& error) {
            ASSERT_TRUE(c.refusedFor) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.refusedFor), std::string::npos) << error.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "something blocked";
        if (file) {
            EXPECT_FALSE(c.refusedFor);
            writeDescriptor(file->descriptor(), "the installer");
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder.path() / kName)));
            EXPECT_EQ(readFile(folder.path() / kName), "the installer");
            EXPECT_TRUE(file->isStillAtItsPath());
        }
        EXPECT_EQ(readFile(outside.path() / "victim.txt"), "the victim's bytes");
        EXPECT_FALSE(fs::exists(outside.path() / "not-yet.exe"));
        EXPECT_FALSE(fs::exists(outside.path() / kName));
    }
}

TEST(InstallerFileCreation, ADownloadAnotherRunStillWritesIsLeftAlone)
{
    const TempDir folder;
    InstallerFile first(folder.path(), kName);
    writeDescriptor(first.descriptor(), "the first run's bytes");
    try {
        InstallerFile second(folder.path(), kName);
        ADD_FAILURE() << "two runs wrote the same file";
    } catch (const InstallerFileError& error) {
        EXPECT_NE(std::string(error.what()).find("another copy of the program"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(first.isStillAtItsPath());
    EXPECT_EQ(readFile(folder.path() / kName), "the first run's bytes");
    writeDescriptor(first.descriptor(), ", and more");
    EXPECT_EQ(readFile(folder.path() / kName), "the first run's bytes, and more");
}

TEST(InstallerFileCreation, IsLockedFromTheStart)
{
    const TempDir folder;
    const InstallerFile file(folder.path(), kName);
    const mixtrel::platform::UniqueFd other(::open((folder.path() / kName).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(other);
    EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(readDescriptor(file.descriptor()), "");
}

// ---------------------------------------------------------------------------------------------
// What happens to the name afterwards

struct SwapCase {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& outside)> swap;
    bool stillAtItsPath;
    // What must be at the name once the file has gone: nothing (removed), or the bytes that
    // somebody else's entry leads to, untouched.
    std::optional<std::string> leftAtName;
};

TEST(InstallerFileHandOver, OnlyTheVerySameFileCountsAndOnlyOursIsRemoved)
{
    const SwapCase cases[] = {
        {"left alone", [](const fs::path&, const fs::path&) {}, true, std::nullopt},
        {"another file renamed over it", [](const fs::path& folder, const fs::path& outside) {
             writeFile(outside / "evil.exe", "somebody else's installer");
             fs::rename(outside / "evil.exe", folder / kName);
         }, false, "somebody else's installer"},
        {"replaced by a link to itself", [](const fs::path& folder, const fs::path&) {
             fs::rename(folder / kName, folder / "moved.exe");
             fs::create_symlink(folder / "moved.exe", folder / kName);
         }, false, "ours"},
        {"removed", [](const fs::path& folder, const fs::path&) { fs::remove(folder / kName); }, false, std::nullopt},
        {"replaced by a pipe", [](const fs::path& folder, const fs::path&) {
             fs::remove(folder / kName);
             ASSERT_EQ(::mkfifo((folder / kName).c_str(), 0644), 0);
         }, false, "a pipe"},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir folder;
        const TempDir outside;
        {
            InstallerFile file(folder.path(), kName);
            writeDescriptor(file.descriptor(), "ours");
            c.swap(folder.path(), outside.path());
            EXPECT_EQ(file.isStillAtItsPath(), c.stillAtItsPath);
            EXPECT_EQ(readDescriptor(file.descriptor()), "ours") << "the descriptor still holds what was written";
        }
        const fs::path entry = folder.path() / kName;
        if (!c.leftAtName)
            EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
        else if (*c.leftAtName == "a pipe")
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(entry)));
        else
            EXPECT_EQ(readFile(entry), *c.leftAtName);
    }
}

TEST(InstallerFileHandOver, AMovedFolderIsNoLongerTheVerifiedPath)
{
    const TempDir parent;
    fs::create_directory(parent.path() / "program");
    InstallerFile file(parent.path() / "program", kName);
    writeDescriptor(file.descriptor(), "ours");
    fs::rename(parent.path() / "program", parent.path() / "elsewhere");
    fs::create_directory(parent.path() / "program");
    writeFile(parent.path() / "program" / kName, "somebody else's installer");
    EXPECT_FALSE(file.isStillAtItsPath());
}

TEST(InstallerFileHandOver, KeptFileStaysReadOnlyAndOthersAreRemoved)
{
    const TempDir folder;
    {
        InstallerFile file(folder.path(), kName);
        writeDescriptor(file.descriptor(), "verified");
        file.makeReadOnly();
        EXPECT_TRUE(file.isStillAtItsPath());
        file.keep();
    }
    const fs::perms permissions = fs::status(folder.path() / kName).permissions();
    EXPECT_EQ(permissions & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
    EXPECT_EQ(readFile(folder.path() / kName), "verified");

    // The next run in the same second replaces the handed-over file.
    {
        InstallerFile next(folder.path(), kName);
        writeDescriptor(next.descriptor(), "partial");
    }
    EXPECT_FALSE(fs::exists(folder.path() / kName));
}

} // namespace
