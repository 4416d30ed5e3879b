#pragma once

// The installer against the feed: its size and SHA-256, read from the open file, must be the
// ones the signed feed gives.

#include <array>
#include <cstdint>
#include <filesystem>

namespace mixtrel::updater {

struct UpdateFeed;

using Sha256Digest = std::array<unsigned char, 32>;

// The size and SHA-256 of the open regular file `fd`, read from its start in pieces (the
// descriptor's offset is left alone). Throws FeedError (InstallerUnreadable).
struct InstallerDigest {
    std::uint64_t size = 0;
    Sha256Digest sha256{};
};
InstallerDigest digestInstaller(int fd);

// Throws FeedError (InstallerMismatch) unless the installer has the feed's size and SHA-256;
// InstallerUnreadable when it cannot be read. A pipe or device is refused without blocking.
void checkInstallerAgainstFeed(int fd, const UpdateFeed& feed);
void checkInstallerAgainstFeed(const std::filesystem::path& installer, const UpdateFeed& feed);

} // namespace mixtrel::updater
