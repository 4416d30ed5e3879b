// The installer's file against what another process may have put at its name, or may do to it.
#include "updater/installer_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using mixtrel::updater::folderSharing;
using mixtrel::updater::isPrivateGroupOf;
using mixtrel::updater::InstallerFile;
using mixtrel::updater::InstallerFileError;
using mixtrel::updater::SharedFolderError;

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
        const std::optional<std::string> reason = folderSharing(S_IFDIR | c.mode, c.owner, c.group, me, privateGroup);
        if (!c.reason) {
            EXPECT_FALSE(reason) << *reason;
        } else {
            ASSERT_TRUE(reason);
            EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
        }
    }
    EXPECT_FALSE(folderSharing(S_IFDIR | 0755, 0, 0, 0, privateGroup)) << "root running from its own folder";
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
        {"1777", P::all | P::sticky_bit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        fs::permissions(dir.path(), c.permissions);
        const bool groupOnly = (c.permissions & P::group_write) != P::none && (c.permissions & P::others_write) == P::none;
        if (groupOnly && isPrivateGroupOf(groupOfSeveral(dir.path()), ::geteuid()))
            continue; // an ordinary account cannot give a folder a group of several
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
        if (groupOnly && isPrivateGroupOf(groupOfSeveral(parent), ::geteuid()))
            continue; // an ordinary account cannot give a folder a group of several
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
