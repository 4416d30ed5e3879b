#include "updater/installer_file.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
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

} // namespace

bool isPrivateGroupOf(gid_t group, uid_t user)
{
    // As OpenSSH judges a group-writable file of its configuration: the group must have exactly
    // one member, the user, whether as primary group or listed.
    std::vector<char> buffer(16384);
    struct group entry { };
    struct group* found = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    bool member = false;
    for (char** name = entry.gr_mem; *name != nullptr; ++name) {
        std::vector<char> userBuffer(16384);
        struct passwd account { };
        struct passwd* listed = nullptr;
        if (::getpwnam_r(*name, &account, userBuffer.data(), userBuffer.size(), &listed) != 0 || listed == nullptr
            || listed->pw_uid != user)
            return false;
        member = true;
    }
    std::vector<char> userBuffer(16384);
    struct passwd account { };
    struct passwd* next = nullptr;
    bool others = false;
    ::setpwent();
    while (::getpwent_r(&account, userBuffer.data(), userBuffer.size(), &next) == 0 && next != nullptr) {
        if (next->pw_gid != group)
            continue;
        if (next->pw_uid == user)
            member = true;
        else
            others = true;
    }
    ::endpwent();
    return member && !others;
}

std::optional<std::string> folderSharing(mode_t mode, uid_t owner, gid_t group, uid_t user,
                                         const std::function<bool(gid_t, uid_t)>& privateGroup)
{
    if (owner != user && owner != 0)
        return "it belongs to another account (user id " + std::to_string(owner) + ")";
    if (mode & S_ISVTX)
        return std::nullopt;
    if (mode & S_IWOTH)
        return std::string("every account may write to it");
    if ((mode & S_IWGRP) && !(privateGroup && privateGroup(group, user)))
        return std::string("the accounts of its group may write to it");
    return std::nullopt;
}

namespace {

// The path as the user reads it, with a trailing separator.
std::string folderText(const std::filesystem::path& folder)
{
    std::string text = folder.string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

void judgeFolder(const platform::UniqueFd& folder, const std::filesystem::path& path)
{
    struct stat status { };
    if (::fstat(folder.get(), &status) != 0)
        throw InstallerFileError(systemText(errno));
    if (const auto sharing = folderSharing(status.st_mode, status.st_uid, status.st_gid, ::geteuid()))
        throw SharedFolderError(folderText(path), *sharing);
}

} // namespace

platform::UniqueFd openOwnFolder(const std::filesystem::path& folder)
{
    if (!folder.is_absolute())
        throw InstallerFileError("the folder " + folder.string() + " is not given as an absolute path");
    // Each step is opened relative to the one before, so the folders judged are the folders the
    // path leads through; O_PATH needs no more than the search permission a folder on the way
    // gives.
    platform::UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current)
        throw InstallerFileError(systemText(errno));
    std::filesystem::path reached = "/";
    judgeFolder(current, reached);
    std::vector<std::string> steps;
    for (const std::filesystem::path& part : folder.relative_path()) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            throw InstallerFileError("the folder " + folder.string() + " is given with \"..\"");
        steps.push_back(part.string());
    }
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
        judgeFolder(next, reached);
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
