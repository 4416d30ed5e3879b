#include "updater/installer_file.h"

#include "updater/c_handle.h"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace mixtrel::updater {
namespace {

std::string systemText(int error)
{
    return std::generic_category().message(error);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path as the user reads it, with a trailing separator.
std::string folderText(const std::filesystem::path& folder)
{
    std::string text = folder.string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

// Beyond this an entry is taken for a broken source rather than read.
constexpr std::size_t kLargestEntry = std::size_t{1} << 24;

// Runs one of the C library's reentrant lookups, giving it a larger buffer for as long as the
// entry does not fit; the lookup's own result.
template <typename Lookup>
int lookUp(std::vector<char>& buffer, const Lookup& lookup)
{
    for (;;) {
        const int error = lookup(buffer);
        if (error != ERANGE || buffer.size() >= kLargestEntry)
            return error;
        buffer.resize(buffer.size() * 2);
    }
}

// The C library's listing of the accounts, open while this lives.
class AccountListing {
public:
    AccountListing() { ::setpwent(); }
    ~AccountListing() { ::endpwent(); }
    AccountListing(const AccountListing&) = delete;
    AccountListing& operator=(const AccountListing&) = delete;
};

using UniqueFile = CHandle<FILE, &::fclose>;

// Reads every entry of an account or group file through a stream of this call's own, `read`
// being fgetpwent_r or fgetgrent_r (which leaves an entry too long for the buffer to be read
// again); false when the file cannot be read to its end.
template <typename Entry, typename Read, typename Each>
bool readEntries(const std::filesystem::path& file, std::vector<char>& buffer, const Read& read, const Each& each)
{
    const UniqueFile stream(::fopen(file.c_str(), "re"));
    if (!stream)
        return false;
    for (;;) {
        Entry entry{};
        Entry* next = nullptr;
        const int error = lookUp(buffer, [&](std::vector<char>& room) {
            return read(stream.get(), &entry, room.data(), room.size(), &next);
        });
        if (error == ENOENT || (error == 0 && next == nullptr))
            return std::ferror(stream.get()) == 0;
        if (error != 0)
            return false;
        each(*next);
    }
}

// Every account of every source through the C library's listing, the one way to reach the
// accounts of the systemd source (dynamic service users, systemd-homed's, userdb records). Its
// reading position is the whole process's: this library's walks wait for one another, but a
// thread of the host that lists accounts at the same moment moves it on, and the accounts it
// takes are missed. A walk that misses one of `expected` (the passwd file's) counts as failed;
// one that misses only accounts of systemd's goes unseen.
std::mutex walkingTheListing;

template <typename Each>
bool walkTheListing(std::vector<char>& buffer, const std::set<std::string>& expected, const Each& each)
{
    const std::scoped_lock lock(walkingTheListing);
    std::set<std::string> seen;
    const AccountListing listing;
    for (;;) {
        struct passwd account { };
        struct passwd* next = nullptr;
        const int error = lookUp(
            buffer, [&](std::vector<char>& room) { return ::getpwent_r(&account, room.data(), room.size(), &next); });
        if (error == ENOENT || (error == 0 && next == nullptr))
            break;
        if (error != 0)
            return false; // the rest of the listing is unknown
        each(*next);
        seen.insert(next->pw_name);
    }
    return std::ranges::includes(seen, expected);
}

using UniqueAcl = CHandle<std::remove_pointer_t<acl_t>, &::acl_free>;
using UniqueAclQualifier = CHandle<void, &::acl_free>;

} // namespace

AccountSources accountSources(const std::filesystem::path& nsswitch)
{
    std::ifstream in(nsswitch);
    if (!in)
        return {};
    bool passwd = false;
    bool group = false;
    AccountSources sources;
    std::string line;
    while (std::getline(in, line)) {
        line.erase(std::min(line.find('#'), line.size()));
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string database;
        std::istringstream(line.substr(0, colon)) >> database;
        std::ranges::transform(database, database.begin(), [](unsigned char c) { return std::tolower(c); });
        // initgroups gives an account its supplementary groups at login: a source there that
        // lists nothing can make another account a member unseen.
        if (database != "passwd" && database != "group" && database != "initgroups")
            continue;
        // The sources, without the [STATUS=action] items between them.
        std::string names;
        bool inAction = false;
        for (const char c : line.substr(colon + 1)) {
            if (c == '[')
                inAction = true;
            else if (c == ']')
                inAction = false;
            else if (!inAction)
                names += c;
        }
        std::istringstream words(names);
        std::string source;
        bool named = false;
        while (words >> source) {
            if (source != "files" && source != "systemd")
                return {};
            sources.systemd = sources.systemd || source == "systemd";
            named = true;
        }
        if (!named)
            return {};
        if (database != "initgroups")
            (database == "passwd" ? passwd : group) = true;
    }
    sources.listable = passwd && group && !in.bad();
    return sources.listable ? sources : AccountSources{};
}

bool accountsCanBeListed(const std::filesystem::path& nsswitch)
{
    return accountSources(nsswitch).listable;
}

bool isPrivateGroupOf(gid_t group, uid_t user)
{
    return isPrivateGroupAccordingTo(kNameServiceSwitch, group, user);
}

bool isPrivateGroupAccordingTo(const std::filesystem::path& nsswitch, gid_t group, uid_t user, std::size_t bufferSize,
                               const AccountFiles& files)
{
    // As OpenSSH judges a group-writable file of its configuration: the group must have exactly
    // one member, the user, whether as primary group or listed. Only a complete listing of the
    // accounts can show that nobody else has it as primary group.
    const AccountSources sources = accountSources(nsswitch);
    if (!sources.listable)
        return false;
    std::vector<char> buffer(std::max<std::size_t>(bufferSize, 1));

    // The members the group lists: in every entry of the group file with its id (a second entry
    // gives its members the group at login too), and in systemd's.
    std::set<std::string> listed;
    bool known = false;
    const bool groupsRead
        = readEntries<struct group>(files.group, buffer, ::fgetgrent_r, [&](const struct group& entry) {
              if (entry.gr_gid != group)
                  return;
              known = true;
              for (char** name = entry.gr_mem; *name != nullptr; ++name)
                  listed.insert(*name);
          });
    if (!groupsRead)
        return false;
    if (sources.systemd) {
        struct group entry { };
        struct group* found = nullptr;
        const int error = lookUp(buffer, [&](std::vector<char>& room) {
            return ::getgrgid_r(group, &entry, room.data(), room.size(), &found);
        });
        if (error != 0)
            return false;
        for (char** name = found != nullptr ? found->gr_mem : nullptr; name != nullptr && *name != nullptr; ++name)
            listed.insert(*name);
        known = known || found != nullptr;
    }
    if (!known)
        return false;

    bool member = false;
    bool others = false;
    bool listsTheUser = false;
    std::set<std::string> found; // the listed members that are accounts
    const auto judge = [&](const struct passwd& account) {
        listsTheUser = listsTheUser || account.pw_uid == user;
        const bool isListed = listed.contains(account.pw_name);
        if (isListed)
            found.insert(account.pw_name);
        if (isListed || account.pw_gid == group)
            (account.pw_uid == user ? member : others) = true;
    };
    std::set<std::string> inTheFile;
    const bool accountsRead
        = readEntries<struct passwd>(files.passwd, buffer, ::fgetpwent_r, [&](const struct passwd& account) {
              judge(account);
              inTheFile.insert(account.pw_name);
          });
    if (!accountsRead || (sources.systemd && !walkTheListing(buffer, inTheFile, judge)))
        return false;
    // A listed name that is no account may become one; a listing without the user's own account
    // is not the whole listing.
    return found == listed && listsTheUser && member && !others;
}

std::optional<AccessList> readAccessList(int folder, const std::filesystem::path& path)
{
    const auto failed = [&path](int error) {
        return InstallerFileError("the access list of " + folderText(path) + " cannot be read: " + systemText(error));
    };
    // A descriptor opened with O_PATH has no extended attributes of its own to read; its entry
    // in /proc leads to the very folder it holds.
    const std::string self = "/proc/self/fd/" + std::to_string(folder);
    const UniqueAcl list(::acl_get_file(self.c_str(), ACL_TYPE_ACCESS));
    if (!list) {
        if (errno == ENOTSUP) // a file system without access lists: the mode tells all
            return std::nullopt;
        throw failed(errno);
    }
    mode_t shown = 0;
    const int equivalent = ::acl_equiv_mode(list.get(), &shown);
    if (equivalent < 0)
        throw failed(errno);
    if (equivalent == 0)
        return std::nullopt;
    AccessList access;
    acl_entry_t entry = nullptr;
    int found = ::acl_get_entry(list.get(), ACL_FIRST_ENTRY, &entry);
    for (; found == 1; found = ::acl_get_entry(list.get(), ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions = nullptr;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0)
            throw failed(errno);
        const int writes = ::acl_get_perm(permissions, ACL_WRITE);
        if (writes < 0)
            throw failed(errno);
        if (tag == ACL_GROUP_OBJ)
            access.owningGroupWrites = writes == 1;
        else if (tag == ACL_MASK)
            access.maskWrites = writes == 1;
        if ((tag != ACL_USER && tag != ACL_GROUP) || writes != 1)
            continue;
        const UniqueAclQualifier qualifier(::acl_get_qualifier(entry));
        if (!qualifier)
            throw failed(errno);
        if (tag == ACL_USER)
            access.writingUsers.push_back(*static_cast<const uid_t*>(qualifier.get()));
        else
            access.writingGroups.push_back(*static_cast<const gid_t*>(qualifier.get()));
    }
    if (found < 0)
        throw failed(errno);
    return access;
}

std::string unjudgedAccessList(int folder, const std::filesystem::path& path, std::span<const UnjudgedList> lists)
{
    const std::string self = "/proc/self/fd/" + std::to_string(folder);
    for (const UnjudgedList& list : lists) {
        if (::getxattr(self.c_str(), list.attribute, nullptr, 0) >= 0)
            return list.kind;
        if (errno != ENODATA && errno != ENOTSUP)
            throw InstallerFileError("the access list of " + folderText(path)
                                     + " cannot be read: " + systemText(errno));
    }
    return {};
}

std::optional<std::string> folderSharing(mode_t mode, uid_t owner, gid_t group, uid_t user, FolderRole role,
                                         const std::optional<AccessList>& access,
                                         const std::function<bool(gid_t, uid_t)>& privateGroup)
{
    if (owner != user && owner != 0)
        return "it belongs to another account (user id " + std::to_string(owner) + ")";
    if (access && !access->unjudged.empty())
        return "its file system keeps an access list of another kind (" + access->unjudged
               + ") that may let other accounts write to it, and such lists are not judged here";
    if (role == FolderRole::OnTheWay && (mode & S_ISVTX))
        return std::nullopt;
    if (mode & S_IWOTH)
        return std::string("every account may write to it");
    const auto isPrivate = [&](gid_t candidate) { return privateGroup && privateGroup(candidate, user); };
    if (!access) {
        if ((mode & S_IWGRP) && !isPrivate(group))
            return std::string("the accounts of its group may write to it");
        return std::nullopt;
    }
    // With an access list the mode's group bits are only its mask; each entry is judged by what
    // it grants through the mask.
    if (!access->maskWrites)
        return std::nullopt;
    for (const uid_t named : access->writingUsers)
        if (named != user && named != 0)
            return "the account with user id " + std::to_string(named) + " may write to it, as its access list allows";
    for (const gid_t named : access->writingGroups)
        if (!isPrivate(named))
            return "the accounts of group id " + std::to_string(named) + " may write to it, as its access list allows";
    if (access->owningGroupWrites && !isPrivate(group))
        return std::string("the accounts of its group may write to it");
    return std::nullopt;
}

namespace {

void judgeFolder(const platform::UniqueFd& folder, const std::filesystem::path& path, FolderRole role)
{
    struct stat status { };
    if (::fstat(folder.get(), &status) != 0)
        throw InstallerFileError(systemText(errno));
    // A POSIX list with named entries has a mask, and the mode's group bits are that mask, which
    // bounds every named entry and the owning group's: without the group's write bit no entry of
    // the list can write. The write bits of a sticky folder on the way open nothing. Lists of
    // other kinds (NFSv4's) have no mask in the mode and are looked for in every folder.
    std::optional<AccessList> access;
    if (std::string unjudged = unjudgedAccessList(folder.get(), path); !unjudged.empty())
        access = AccessList{.unjudged = std::move(unjudged)};
    else if ((status.st_mode & S_IWGRP) && !(role == FolderRole::OnTheWay && (status.st_mode & S_ISVTX)))
        access = readAccessList(folder.get(), path);
    if (const auto sharing = folderSharing(status.st_mode, status.st_uid, status.st_gid, ::geteuid(), role, access))
        throw SharedFolderError(folderText(path), *sharing);
}

} // namespace

platform::UniqueFd openOwnFolder(const std::filesystem::path& folder)
{
    if (!folder.is_absolute())
        throw InstallerFileError("the folder " + folder.string() + " is not given as an absolute path");
    std::vector<std::string> steps;
    for (const std::filesystem::path& part : folder.relative_path()) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            throw InstallerFileError("the folder " + folder.string() + " is given with \"..\"");
        steps.push_back(part.string());
    }
    // Each step is opened relative to the one before, so the folders judged are the folders the
    // path leads through; O_PATH needs no more than the search permission a folder on the way
    // gives.
    platform::UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current)
        throw InstallerFileError(systemText(errno));
    std::filesystem::path reached = "/";
    judgeFolder(current, reached, steps.empty() ? FolderRole::Destination : FolderRole::OnTheWay);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool last = i + 1 == steps.size();
        platform::UniqueFd next(::openat(current.get(), steps[i].c_str(),
                                         (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        reached /= steps[i];
        if (!next) {
            const int error = errno;
            struct stat entry { };
            if (::fstatat(current.get(), steps[i].c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))
                throw InstallerFileError(reached.string() + " is a link; the way to the program's folder is taken "
                                                            "through no link");
            throw InstallerFileError(systemText(error));
        }
        judgeFolder(next, reached, last ? FolderRole::Destination : FolderRole::OnTheWay);
        current = std::move(next);
    }
    if (steps.empty()) // the root itself, opened for reading this time
        current.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return current;
}

InstallerFile::InstallerFile(const std::filesystem::path& folder, const std::string& name)
    : path_(folder / name)
    , name_(name)
    , folder_(openOwnFolder(folder))
{
    // Every later step works on this open folder, so the folder judged is the folder used.

    clearName();
    file_.reset(::openat(folder_.get(), name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file_)
        throw InstallerFileError(errno == EEXIST ? "another program put a file there at the same moment"
                                                 : systemText(errno));
    if (::fstat(file_.get(), &identity_) != 0) {
        const int error = errno;
        ::unlinkat(folder_.get(), name_.c_str(), 0); // just made by O_EXCL: ours
        throw InstallerFileError(systemText(error));
    }
    present_ = true;
    // Nobody has written to it yet; a run that opened it in the moment since has to wait.
    if (::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
        remove();
        throw InstallerFileError("another copy of the program took the file over");
    }
}

InstallerFile::~InstallerFile()
{
    if (!kept_)
        remove();
}

// Removes whatever has the name, without following it, unless it is a download that another run
// still holds: that one keeps its file.
void InstallerFile::clearName()
{
    struct stat entry { };
    if (::fstatat(folder_.get(), name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        throw InstallerFileError(systemText(errno));
    }
    if (S_ISDIR(entry.st_mode))
        throw InstallerFileError("a folder of that name is in the way");
    platform::UniqueFd previous;
    if (S_ISREG(entry.st_mode)) {
        // O_NOFOLLOW and O_NONBLOCK: whatever has been put there meanwhile is neither followed
        // nor waited for. The lock is held until the name is gone.
        previous.reset(
            ::openat(folder_.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (previous && ::flock(previous.get(), LOCK_EX | LOCK_NB) != 0)
            throw InstallerFileError("another copy of the program is downloading to it right now");
    }
    if (::unlinkat(folder_.get(), name_.c_str(), 0) != 0 && errno != ENOENT)
        throw InstallerFileError(systemText(errno));
}

bool InstallerFile::nameLeadsHere() const
{
    struct stat entry { };
    return ::fstatat(folder_.get(), name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode)
           && sameFile(entry, identity_);
}

bool InstallerFile::isStillAtItsPath() const
{
    // The shell is given the whole path, so the folder must still be the one opened, too.
    struct stat byPath { };
    return present_ && nameLeadsHere() && ::lstat(path_.c_str(), &byPath) == 0 && S_ISREG(byPath.st_mode)
           && sameFile(byPath, identity_);
}

void InstallerFile::makeReadOnly()
{
    if (::fchmod(file_.get(), identity_.st_mode & 07555) != 0)
        throw InstallerFileError(systemText(errno));
}

void InstallerFile::remove() noexcept
{
    if (present_ && nameLeadsHere())
        ::unlinkat(folder_.get(), name_.c_str(), 0);
    present_ = false;
}

} // namespace mixtrel::updater
