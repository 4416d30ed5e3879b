// Any file: the PE and signature parser, the version resource parser and the whole verification
// (time stamps, key pins and the version floor included) either accept or raise
// VerificationError; nothing else, and no read outside the bytes.
#include "updater/authenticode.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The system CA bundle; a pin and a version floor, so every check is reached.
    static const mixtrel::updater::InstallerVerifier verifier(
        "", {.keyPins = {std::string(64, 'a')}, .newerThan = mixtrel::updater::FileVersion{1, 0, 0, 2}});
    const std::span<const unsigned char> file(data, size);
    try {
        const mixtrel::updater::AuthenticodeSignature signature = mixtrel::updater::parsePeSignature(file);
        mixtrel::updater::readPeFileVersion(file, signature);
    } catch (const mixtrel::updater::VerificationError&) {
    }
    try {
        verifier.verifyImage(file, "Mixtrel Test Publisher");
    } catch (const mixtrel::updater::VerificationError&) {
    }
    return 0;
}
