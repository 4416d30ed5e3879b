#pragma once

// Signed installers made at test time, the way a maker makes them: a test PKI made with the
// openssl command line (openssl ca, so that a validity may lie in the past), PE files written
// by the tests, signed with osslsigncode, and time stamps from a time-stamping authority on
// loopback (php -S with tests/support/tsa_router.php, its clock set with faketime).
//
// Everything is made on first use and kept in the lab's temporary folder, so a test pays only
// for the certificates and files it asks for.

#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

namespace fs = std::filesystem;

inline constexpr const char* kPublisher = "Mixtrel Test Publisher";
// The moment the time stamps of the lab's TSA name, inside the 2020 validity below.
inline constexpr const char* kStampTime = "2020-06-15 12:00:00";
inline constexpr std::int64_t kStampEpoch = 1592222400;

// A certificate's validity in openssl ca's form, YYYYMMDDHHMMSSZ.
struct Validity {
    std::string notBefore;
    std::string notAfter;
};
Validity validNow(); // from yesterday for ten years
Validity validIn2020(); // the year 2020 only: expired now, valid at kStampTime

// One certificate of the lab. Extension profiles (sections of the lab's ca.cnf):
//   root, ca                       CA certificates (the trusted root is "root")
//   ca-serverauth, ca-codesigning, CA certificates that list extended key usages
//   ca-timestamping
//   codesigning                    a code-signing leaf; codesigning-ca: the same, but a CA;
//                                  codesigning-lifetime: marked for lifetime signing too
//   serverauth, noeku, nodigsig    leaves that lack what code signing needs
//   tsa                            a time-stamping authority (critical EKU timeStamping);
//                                  tsa-named: the same, also named DNS:tsa.mixtrel.test in
//                                  subjectAltName
struct CertificateRecipe {
    std::string name;
    std::string subject; // "/CN=.../O=..."
    std::string issuer; // a certificate of the lab; empty: self-signed
    std::string profile = "codesigning";
    Validity validity = validNow();
    // "signer" (one RSA 2048 key that leaves share, to keep the lab quick), "rsa1024",
    // "rsa2048" or "p256" (a key of its own), or "same:NAME" (the key of certificate NAME)
    std::string key = "signer";
    std::string digest = "sha256"; // the hash of the issuer's signature
    bool bmpStrings = false; // name entries as BMPString instead of UTF8String
};

struct SigningRecipe {
    std::string leaf; // a certificate of the lab, signing with its key
    std::vector<std::string> chain; // further certificates put into the signature
    std::string hash = "sha256";
    // "": none; "rfc3161/PROFILE" or "legacy/PROFILE" with PROFILE good, rogue (a TSA under an
    // untrusted root), sha1 (signs with SHA-1), noeku (legacy only: no timeStamping usage),
    // badimprint (stamps other bytes than this signature), viaserverauth, viacodesigning,
    // viatimestamping (a TSA under an intermediate that lists only that usage), chainess (RFC
    // 3161: the signing-certificate list names the TSA and the root), dupess (it names the TSA
    // twice, then the root, as a server whose certificate file starts with its own does), rsa
    // (an RSA TSA, certificate tsa-rsa with the leaves' shared key "signer.key", named
    // DNS:tsa.mixtrel.test in subjectAltName too) or unnamed (RFC 3161: the good TSA, its TSTInfo
    // without the optional tsa name)
    std::string timestamp;
    std::optional<std::int64_t> stampAt; // the TSA's clock for this stamp; default kStampTime
    std::vector<std::string> options; // further osslsigncode options
};

class SigningLab {
public:
    SigningLab();
    ~SigningLab();
    SigningLab(const SigningLab&) = delete;
    SigningLab& operator=(const SigningLab&) = delete;

    fs::path path(const std::string& name) const { return dir_.path() / name; }
    // The trusted root; a trust store of the root and its CRL, which lists what revoke() revoked.
    fs::path trustedRoots() const { return path("root.crt"); }
    // The CRL's lastUpdate and nextUpdate are crlDates' two ends.
    fs::path trustedRootsWithCrl(const Validity& crlDates = validNow());
    // A trust store NAME.pem of the root and a CRL of each issuer named (the root among them, or
    // CAs of the lab), listing what revoke() revoked.
    fs::path trustStore(const std::string& name, const std::vector<std::string>& crlIssuers,
                        const Validity& crlDates = validNow());

    // Makes the certificate once; later calls with the same name return at once.
    void certificate(const CertificateRecipe& recipe);
    // Revokes a certificate: every CRL the lab makes from then on lists it.
    void revoke(const std::string& name);

    // Signs `pe` as described and writes it as NAME.exe; the path.
    fs::path sign(const std::string& name, const Bytes& pe, const SigningRecipe& recipe);
    // Adds a nested signature to an already signed file.
    fs::path nest(const std::string& name, const fs::path& signedFile, const SigningRecipe& recipe);

    // A realistic installer (PE32+ with a version resource) signed by a currently valid
    // code-signing certificate for the publisher, issued by the trusted root or by a root that
    // nobody trusts.
    // The last one made is signed by the certificate lastInstallerLeaf() names.
    Bytes installer(const std::string& publisher = kPublisher, bool trusted = true, FileVersion version = {1, 0, 0, 3});
    std::string lastInstallerLeaf() const { return "installer-leaf-" + std::to_string(serial_); }

    // The pin of a certificate's key: the SHA-256 (hex) of its SubjectPublicKeyInfo, computed
    // with the openssl pipeline the README gives makers.
    std::string keyPin(const std::string& certificate) const;

    // Exit status of `osslsigncode verify` against the trusted root (and TSA root).
    int osslsigncodeVerify(const fs::path& file) const;

    // Runs a shell command in the lab's folder; throws with its output when it fails.
    void run(const std::string& command) const;

private:
    void ensureSignerKey();
    void ensureTsa();
    std::string tsaUrl(const std::string& timestamp, std::optional<std::int64_t> at);

    TempDir dir_;
    std::set<std::string> made_;
    std::map<std::string, std::string> keyOf_;
    int serial_ = 0;
    pid_t tsaPid_ = -1;
    int tsaPort_ = 0;
};

Bytes readAll(const fs::path& file);
void writeAll(const fs::path& file, const Bytes& bytes);

} // namespace testsupport
