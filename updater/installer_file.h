#pragma once

// The file a downloaded installer is written to, beside the program. Everything another process
// could do to that name between download, verification and hand-over is defeated here: the file
// is created by this run alone and never through a link, it is locked from its first byte, it is
// read and verified through the one descriptor that wrote it, and before it is handed over its
// name must still lead to that very file.

#include "platform/unique_handle.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mixtrel::updater {

// Why the file cannot be made; the text names the path or folder and the reason.
class InstallerFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised when the program's folder, or a folder on the way to it, can be changed by another
// account: whoever can write it can swap the installer, or the whole folder, between its
// verification and its start. The text says why; folder() names the folder, with a trailing
// separator.
class SharedFolderError : public InstallerFileError {
public:
    SharedFolderError(std::string folder, const std::string& reason)
        : InstallerFileError(reason)
        , folder_(std::move(folder))
    {
    }
    const std::string& folder() const noexcept { return folder_; }

private:
    std::string folder_;
};

// The name service switch file that tells where the accounts and groups come from.
inline constexpr const char* kNameServiceSwitch = "/etc/nsswitch.conf";

// The sources the name service switch file names for the accounts and groups.
struct AccountSources {
    bool listable = false; // every source lists all it knows: files and systemd alone
    bool systemd = false; // systemd among them
};

// Reads the `passwd:`, `group:` and, when there, `initgroups:` lines (which give an account its
// groups at login) of the name service switch file. They are listable when passwd and group are
// both there and no line names a source but `files` and `systemd`: a network directory, or
// `compat` with its entries drawn from NIS, need not list all it knows, so then nobody can tell
// that a group has no other member. Not listable when the file cannot be read.
AccountSources accountSources(const std::filesystem::path& nsswitch);
bool accountsCanBeListed(const std::filesystem::path& nsswitch);

// The files the `files` source reads.
struct AccountFiles {
    std::filesystem::path passwd = "/etc/passwd";
    std::filesystem::path group = "/etc/group";
};

// Whether `user` is the one and only member of the group: its primary group is nobody else's,
// and it lists no other member. So is a user private group, which Debian gives every account.
// When that cannot be known (the accounts cannot all be listed, a lookup fails), it is not.
// The files are read through streams of this call's own, never through the C library's listing of
// the accounts (getpwent), whose one reading position any thread of the process moves. Only the
// accounts of the systemd source come through that listing: the walks of this library are taken
// one at a time, and one that misses an account of the passwd file counts as failed.
bool isPrivateGroupOf(gid_t group, uid_t user);
// The same, with the accounts' sources told by the given name service switch file, and
// `bufferSize` bytes to read each entry into at first (more for entries that need more).
bool isPrivateGroupAccordingTo(const std::filesystem::path& nsswitch, gid_t group, uid_t user,
                               std::size_t bufferSize = 16384, const AccountFiles& files = {});

// The write permissions a folder's access list gives beyond what its owner and every account
// have, when the list has more entries than the mode shows. The mode's group bits are then the
// list's mask, which bounds every one of these.
struct AccessList {
    bool owningGroupWrites = false;
    bool maskWrites = true;
    std::vector<uid_t> writingUsers; // accounts named in the list with the write permission
    std::vector<gid_t> writingGroups; // groups named in the list with the write permission
    // The kind of a list of another sort that the file system keeps beside the mode (NFSv4's,
    // SMB's): it is not read, so whatever it grants is unknown.
    std::string unjudged;

    bool operator==(const AccessList&) const = default;
};

// Reads the access list of the folder an open descriptor (O_PATH will do) holds; nullopt when it
// has no entries beyond those the mode shows, or its file system keeps none. Throws
// InstallerFileError, naming `path`, when the list cannot be read.
std::optional<AccessList> readAccessList(int folder, const std::filesystem::path& path);

// Access lists that some file systems keep instead of POSIX's, by the extended attribute that
// holds them: such a file system answers that it keeps no POSIX list, and its own may grant write
// to any account whatever the mode shows.
struct UnjudgedList {
    const char* attribute;
    const char* kind;
};
inline constexpr UnjudgedList kUnjudgedLists[] = {
    {"system.nfs4_acl", "NFSv4"}, // the NFS client, for a server that keeps access lists
    {"system.cifs_acl", "SMB"}, // the CIFS client: the share's Windows security descriptor
};

// The kind of the first list of `lists` that the folder an open descriptor holds carries; empty
// when it carries none. Throws InstallerFileError, naming `path`, when that cannot be told.
std::string unjudgedAccessList(int folder, const std::filesystem::path& path,
                               std::span<const UnjudgedList> lists = kUnjudgedLists);

// Where on the way to the installer a folder is.
enum class FolderRole {
    OnTheWay, // the root or a folder below it that leads to the installer's
    Destination, // the folder the installer is written to
};

// Why a folder with this mode, owner, group and access list is open to another account than
// `user`; nullopt when only `user` (and root) can change what it holds. A sticky folder on the
// way lets nobody remove or rename another account's entries, so its write bits alone open
// nothing; the one that receives the installer is not spared, for anybody who may write to it
// may put entries of its own beside the installer. The owning group's write permission opens
// nothing either when the group is the user's alone (`privateGroup` tells, by default as
// isPrivateGroupOf does), as Debian's umask of 002 leaves an account's folders; the same goes
// for a group the access list names. A list of a kind not judged here (`unjudged`) leaves the
// folder open, whatever its mode.
std::optional<std::string> folderSharing(mode_t mode, uid_t owner, gid_t group, uid_t user, FolderRole role,
                                         const std::optional<AccessList>& access = std::nullopt,
                                         const std::function<bool(gid_t, uid_t)>& privateGroup = isPrivateGroupOf);

// Opens the folder at the absolute path one step at a time from the root, never through a link,
// and judges every folder on the way, the root and the folder itself included, as careful
// daemons judge the paths of their configuration: each must be owned by root or the user and
// open to no other account (folderSharing) by its mode and its access list. Then no other
// account can move or replace any part of the path, or put anything beside the installer, for as
// long as the folders stay so, which only root and the user can change.
// Throws SharedFolderError for the first folder that fails, InstallerFileError when a step is
// missing, is a link or cannot be opened.
platform::UniqueFd openOwnFolder(const std::filesystem::path& folder);

class InstallerFile {
public:
    // Creates `name` in `folder` (opened with openOwnFolder) for this run alone. An entry already there is removed, never
    // followed (a link, a pipe, an old download), unless another run is still writing it: that
    // one is left alone and this raises. The new file is locked before anything is written.
    // Throws SharedFolderError for a folder another account can change (the program's or one
    // above it), InstallerFileError for everything else.
    InstallerFile(const std::filesystem::path& folder, const std::string& name);
    // Removes the file unless it was handed over, and only while its name still leads to it.
    ~InstallerFile();
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;

    // Open for reading and writing until this object goes.
    int descriptor() const noexcept { return file_.get(); }

    // Takes away every write permission, for after the file has been verified.
    void makeReadOnly();
    // Whether the path still names this very file: the same device and inode, a regular file,
    // reached without a link at its end.
    bool isStillAtItsPath() const;
    // Removes the file now if its name still leads to it; the descriptor stays open.
    void remove() noexcept;
    // Keeps the file when this object goes: it has been handed over.
    void keep() noexcept { kept_ = true; }

private:
    void clearName();
    bool nameLeadsHere() const;

    std::filesystem::path path_;
    std::string name_;
    platform::UniqueFd folder_;
    platform::UniqueFd file_;
    struct stat identity_ { };
    bool present_ = false;
    bool kept_ = false;
};

} // namespace mixtrel::updater
