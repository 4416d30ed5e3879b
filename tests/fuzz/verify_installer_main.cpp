// The installer verifier on the command line, for tests/fuzz/differential_osslsigncode:
//   verify_installer FILE TRUST_STORE PUBLISHER
// prints ACCEPT and exits 0, or prints REFUSE: and the reason and exits 1; a trust store that
// cannot be loaded, or wrong arguments, exit 2. Anything else escaping is a bug: it aborts.
#include "updater/authenticode.h"

#include <filesystem>
#include <iostream>
#include <optional>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: verify_installer FILE TRUST_STORE PUBLISHER\n";
        return 2;
    }
    using mixtrel::updater::InstallerVerifier;
    using mixtrel::updater::VerificationError;
    std::optional<InstallerVerifier> verifier;
    try {
        verifier.emplace(argv[2]);
    } catch (const VerificationError& error) {
        std::cerr << error.what() << '\n';
        return 2;
    }
    try {
        verifier->verify(std::filesystem::path(argv[1]), argv[3]);
    } catch (const VerificationError& error) {
        std::cout << "REFUSE: " << error.what() << '\n';
        return 1;
    }
    std::cout << "ACCEPT\n";
    return 0;
}
