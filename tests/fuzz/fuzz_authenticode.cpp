// Any file: the PE and signature parser and the whole verification either accept or raise
// VerificationError; nothing else, and no read outside the bytes.
#include "updater/authenticode.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const updater::InstallerVerifier verifier(""); // the system CA bundle
    const std::span<const unsigned char> file(data, size);
    try {
        updater::parsePeSignature(file);
    } catch (const updater::VerificationError&) {
    }
    try {
        verifier.verifyImage(file, "Mixtrel Test Publisher");
    } catch (const updater::VerificationError&) {
    }
    return 0;
}
