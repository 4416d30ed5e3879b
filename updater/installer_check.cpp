// The installer's size and SHA-256, checked against the feed.
#include "updater/installer_check.h"

#include "updater/feed_error.h"
#include "updater/openssl_handles.h"
#include "updater/text_encoding.h"
#include "updater/update_feed.h"

#include "platform/unique_handle.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace mixtrel::updater {

// Measures an open installer and refuses it, by throwing, unless its size and hash equal the
// feed's. The overload taking a path opens the file and hands the descriptor to the other one,
// which compares the size from fstat, lets digestInstaller read the whole file, and then compares
// what was really read. A refusal goes through refuse(), while a failure inside OpenSSL leaves as
// std::runtime_error.
InstallerDigest digestInstaller(int fd)
{
    const auto unreadable = [](const std::string& why) { refuse(FeedReason::InstallerUnreadable, {why}); };
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        unreadable(std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        refuse(FeedReason::InstallerNotRegularFile);

    const MdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("OpenSSL cannot compute SHA-256");
    std::vector<unsigned char> buffer(64 * 1024);
    InstallerDigest digest;
    for (;;) {
        // The byte count so far is also the read offset, so a retry after EINTR repeats the same
        // position and a short read leaves no gap. With full reads, a file of 150000 bytes is read
        // at 0, 65536 and 131072; the read at 150000 returns 0 and ends the loop.
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(digest.size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            unreadable(std::strerror(errno));
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
            throw std::runtime_error("OpenSSL cannot compute SHA-256");
        digest.size += static_cast<std::uint64_t>(n);
    }
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.sha256.data(), &length) != 1 || length != digest.sha256.size())
        throw std::runtime_error("OpenSSL cannot compute SHA-256");
    return digest;
}

void checkInstallerAgainstFeed(int fd, const UpdateFeed& feed)
{
    // The size first, so a file of the wrong size is refused before it is read at all.
    struct stat status { };
    // A failed fstat or a non-regular file passes through here, and digestInstaller then refuses
    // it with the fitting reason.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) != feed.size)
        refuse(FeedReason::InstallerSizeDiffers, {std::to_string(status.st_size)});
    const InstallerDigest digest = digestInstaller(fd);
    // The file may have grown or shrunk since fstat, so the count of hashed bytes is compared too.
    if (digest.size != feed.size)
        refuse(FeedReason::InstallerSizeDiffers, {std::to_string(digest.size)});
    if (CRYPTO_memcmp(digest.sha256.data(), feed.sha256.data(), digest.sha256.size()) != 0)
        refuse(FeedReason::InstallerSha256Differs, {toHex(digest.sha256)});
}

void checkInstallerAgainstFeed(const std::filesystem::path& installer, const UpdateFeed& feed)
{
    // Non-blocking, so that a pipe put at the path is refused rather than waited on.
    const platform::UniqueFd fd(::open(installer.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        refuse(FeedReason::InstallerCannotOpen, {installer.string(), std::strerror(errno)});
    checkInstallerAgainstFeed(fd.get(), feed);
}

} // namespace mixtrel::updater
