/*
 * Builds signed Windows executables, bends them or signs them again, and checks that the installer
 * verifier and its PE parser accept them or refuse them for the expected reason. Certificates and
 * signed files are described in tables by name; fixture() looks a name up, makes the certificates
 * it depends on, issuers first, signs or nests the file, applies a forging step and leaves the
 * result in the lab's folder, where later calls find it. The suites that need signatures share one
 * SigningLab through AuthenticodeSigned, while the parser tests wrap hand-made DER in a
 * certificate table and need no lab. Refusals arrive as VerificationError, which verdict() turns
 * into text so that expectVerdict() can tell a refusal for the right reason from one for another.
 */
#include "updater/authenticode.h"

#include "tests/support/temp_dir.h"
#include "tests/support/pe_writer.h"
#include "tests/support/signing_lab.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <tuple>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h> // WIFEXITED for std::system's status

namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using mixtrel::updater::AuthenticodeSignature;
using mixtrel::updater::InstallerVerifier;
using mixtrel::updater::parsePeSignature;
using mixtrel::updater::VerificationError;

// Both the commonName and the organizationName of the "other" leaf, so one file can serve two
// rows: refused when kPublisher is asked for, accepted when this name is.
constexpr const char* kOtherPublisher = "Someone Else Ltd";

// ---------------------------------------------------------------------------
// Signed PE files taken apart and put together again

// The image digest of a signed makePe file, computed here from the known layout.
Bytes imageDigest(const Bytes& file, PeShape shape, const EVP_MD* md = EVP_sha256())
{
    const PeOffsets at = offsetsOf(shape);
    // The hashed image ends where the certificate table begins, so that offset is read from the
    // file itself rather than from the shape. The function therefore works for a file whose table
    // was appended at any length, but not for an unsigned one, whose entry holds no table offset.
    const std::size_t certOffset = get32(file, at.certEntry);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
    EVP_DigestInit_ex(ctx.get(), md, nullptr);
    // Three stretches are hashed in order. Left out between them are the 4-byte CheckSum and the
    // 8-byte certificate directory entry, which may be rewritten when a file is signed, and after
    // them the table itself. The lengths are unsigned subtractions, so CheckSum, entry and table
    // must lie in this order or a length would wrap round.
    EVP_DigestUpdate(ctx.get(), file.data(), at.checkSum);
    EVP_DigestUpdate(ctx.get(), file.data() + at.checkSum + 4, at.certEntry - at.checkSum - 4);
    EVP_DigestUpdate(ctx.get(), file.data() + at.certEntry + 8, certOffset - at.certEntry - 8);
    EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr);
    return digest;
}

// Gives the offset of the first match, so the pattern has to be distinctive; the callers look for
// digests, an RSA signature and a whole OID. A missing pattern throws, because an end offset
// handed back would let a test patch the wrong place and then pass or fail for no good reason.
std::size_t find(const Bytes& haystack, const Bytes& needle)
{
    const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    if (it == haystack.end())
        throw std::runtime_error("byte pattern not found in the file");
    return static_cast<std::size_t>(it - haystack.begin());
}

// Where the signer's RSA signature (encryptedDigest) lies in a signed makePe file.
std::size_t rsaSignatureOffset(const Bytes& file, PeShape shape)
{
    // The 8 bytes skipped are the WIN_CERTIFICATE header: length, revision and type. The DER
    // begins right behind it. The length given to the decoder may include the zero padding at the
    // end of the file, since decoding stops where the outer element ends.
    const std::size_t der = get32(file, offsetsOf(shape).certEntry) + 8;
    const unsigned char* cursor = file.data() + der;
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(file.size() - der)),
                                                     &PKCS7_free);
    if (!p7)
        throw std::runtime_error("the fixture's signature does not parse");
    // Takes the first SignerInfo without asking how many there are. That fits the fixtures, which
    // are signed once; the pointer it yields belongs to p7 and is good only while p7 lives.
    const ASN1_OCTET_STRING* signature = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0)->enc_digest;
    const unsigned char* data = ASN1_STRING_get0_data(signature);
    // The decoded structure no longer knows where its bytes came from, so the signature value is
    // copied out and looked up in the raw file. That gives a file offset without walking the
    // nested DER lengths by hand.
    return find(file, Bytes(data, data + ASN1_STRING_length(signature)));
}

// Wraps `der` in a WIN_CERTIFICATE padded like osslsigncode does and points directory entry 4 at it.
Bytes withCertificateTable(Bytes pe, PeShape shape, const Bytes& der)
{
    // The table has to start on a multiple of 8, so the image is filled up with zeros first: 1021
    // bytes become 1024, while 1024 stay as they are. These zeros lie before the table and so
    // belong to the hashed image.
    pe.resize((pe.size() + 7) / 8 * 8, 0);
    const std::size_t table = pe.size();
    // Header and DER together, rounded up to a multiple of 8. A DER of 5 bytes gives (8 + 5 + 7) /
    // 8 * 8 = 16, which leaves 3 zero bytes of padding. The same rounded length goes into the
    // entry's own length field and into the directory, since the parser compares the two.
    const std::size_t length = (8 + der.size() + 7) / 8 * 8;
    pe.resize(table + length, 0);
    put32(pe, table, static_cast<std::uint32_t>(length));
    // Revision 2.0 and the type for PKCS#7, the pair the parser asks for. RejectsMalformedLayouts
    // overwrites these two fields one at a time to see each of them refused.
    put16(pe, table + 4, 0x0200);
    put16(pe, table + 6, 0x0002);
    std::copy(der.begin(), der.end(), pe.begin() + static_cast<long>(table + 8));
    // Unlike the other data directories, this one holds a plain file offset and not an address in
    // the loaded image, so the table's position can be written as it is.
    put32(pe, offsetsOf(shape).certEntry, static_cast<std::uint32_t>(table));
    put32(pe, offsetsOf(shape).certEntry + 4, static_cast<std::uint32_t>(length));
    return pe;
}

// Wraps content in a SEQUENCE header. Fewer than 128 bytes take one length byte; otherwise 0x82
// announces two big-endian ones, so 300 bytes of content begin 30 82 01 2C. Content must stay
// below 65536 bytes to fit that form.
Bytes derSequence(const Bytes& content)
{
    Bytes der{0x30};
    if (content.size() < 0x80) {
        der.push_back(static_cast<unsigned char>(content.size()));
    } else {
        der.push_back(0x82);
        der.push_back(static_cast<unsigned char>(content.size() >> 8));
        der.push_back(static_cast<unsigned char>(content.size()));
    }
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

// The value of a DER element (tag and length left out); short or two-byte lengths only.
Bytes derValue(const Bytes& der)
{
    // A first length byte below 0x80 is the length itself, making a 2-byte header. Otherwise its
    // low seven bits count the length bytes that follow: 0x82 gives 2 + 2 = 4 header bytes. Input
    // shorter than two bytes makes at() throw.
    const std::size_t header = der.at(1) < 0x80 ? 2 : 2 + (der.at(1) & 0x7F);
    return Bytes(der.begin() + static_cast<long>(header), der.end());
}

// Hashes one contiguous buffer in a single call. The image digest cannot go through here, because
// its input is three separate stretches of the file and has to be fed piece by piece.
Bytes digestOf(const EVP_MD* md, const Bytes& data)
{
    Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
    EVP_Digest(data.data(), data.size(), digest.data(), nullptr, md, nullptr);
    return digest;
}

using Pkcs7Ptr = std::unique_ptr<PKCS7, decltype(&PKCS7_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Frees the stack but not the certificates in it. The stacks given to it hold borrowed pointers,
// from PKCS7_get0_signers or from certificates a test owns, and freeing those here would free them
// twice. It is a function of its own because a unique_ptr deleter needs an address, which
// OpenSSL's macro does not have.
void freeCertificateStack(STACK_OF(X509) * stack)
{
    sk_X509_free(stack);
}

// The SpcIndirectDataContent SEQUENCE that the signature carries, and its replacement.
Bytes signedContent(const PKCS7& p7)
{
    // OpenSSL has no structure for this content type, so it keeps the value under d.other as a
    // generic element. The string of a SEQUENCE kept that way is its whole encoding, tag and
    // length included, which is why callers that need the inner bytes pass the result through
    // derValue().
    const ASN1_STRING* sequence = p7.d.sign->contents->d.other->value.sequence;
    const unsigned char* data = ASN1_STRING_get0_data(sequence);
    return Bytes(data, data + ASN1_STRING_length(sequence));
}

// Copies the new bytes over the old ones and takes a complete SEQUENCE, header included.
// Afterwards the signer's messageDigest still speaks of the old content; signAttributes() has to
// run before the signature fits again, and resigned() sees to that order.
void setSignedContent(PKCS7& p7, const Bytes& sequence)
{
    ASN1_STRING_set(p7.d.sign->contents->d.other->value.sequence, sequence.data(), static_cast<int>(sequence.size()));
}

// The length of the DER element at `at` (short or two-byte lengths only), header included.
std::size_t derElementLength(const Bytes& der, std::size_t at)
{
    const unsigned char first = der.at(at + 1);
    if (first < 0x80)
        return 2 + first;
    // Taken to be the 0x82 form: four header bytes plus a big-endian length. For 30 82 01 2C that
    // is 4 + (1 << 8 | 0x2C) = 4 + 300 = 304.
    return 4 + (static_cast<std::size_t>(der.at(at + 2)) << 8 | der.at(at + 3));
}

// An SpcIndirectDataContent like `content` whose DigestInfo names `algorithmOid` and holds `digest`.
Bytes withDigestInfo(const Bytes& content, const Bytes& algorithmOid, const Bytes& digest)
{
    const Bytes value = derValue(content);
    // The OID comes as a complete element with its own tag and length, so it can be placed in the
    // AlgorithmIdentifier unchanged, with the NULL parameters behind it.
    Bytes algorithm = algorithmOid;
    algorithm.insert(algorithm.end(), {0x05, 0x00}); // NULL parameters
    Bytes digestInfo = derSequence(algorithm);
    // A single length byte is enough here, as it can express up to 127; the longest digest the
    // tests put in is SHA-512 with 64 bytes.
    digestInfo.insert(digestInfo.end(), {0x04, static_cast<unsigned char>(digest.size())});
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    // The content has two elements. The first, describing what kind of file was signed, is kept
    // byte for byte; whatever followed it is dropped and the new DigestInfo takes its place.
    // derSequence() then works out the outer length afresh, so digests of another length fit too.
    Bytes newValue(value.begin(), value.begin() + static_cast<long>(derElementLength(value, 0)));
    const Bytes wrapped = derSequence(digestInfo);
    newValue.insert(newValue.end(), wrapped.begin(), wrapped.end());
    return derSequence(newValue);
}

// Signs `signer`'s attributes again, messageDigest recomputed over the current content,
// as whoever holds the key could: the signature stays valid whatever `edit` changed.
void signAttributes(PKCS7& p7, PKCS7_SIGNER_INFO& signer, EVP_PKEY& key)
{
    ASN1_OCTET_STRING* messageDigest = ASN1_OCTET_STRING_new();
    // The messageDigest covers the content without its own tag and length, hence derValue().
    // Hashing the whole element would give a digest no verifier arrives at. The hash is SHA-256
    // whatever the signer's digest algorithm says, which an edit may have changed.
    const Bytes digest = digestOf(EVP_sha256(), derValue(signedContent(p7)));
    ASN1_OCTET_STRING_set(messageDigest, digest.data(), static_cast<int>(digest.size()));
    // Takes the place of the messageDigest already there and takes over the string, so it is not
    // freed here. This must happen before signing, since the signature is made over the encoded
    // attributes.
    PKCS7_add_signed_attribute(&signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, messageDigest);
    // The SignerInfo frees its key together with the PKCS#7 structure, and the caller frees its
    // own, so each needs a reference. A SignerInfo fresh from decoding has no key yet; freeing a
    // null one does nothing.
    EVP_PKEY_up_ref(&key);
    EVP_PKEY_free(signer.pkey);
    signer.pkey = &key;
    // Signs the encoded attributes with the hash named in the signer's digest algorithm. The
    // signature algorithm written beside it is not updated, so an edit can make the label disagree
    // with the signature that is really there.
    if (PKCS7_SIGNER_INFO_sign(&signer) != 1)
        throw std::runtime_error("cannot sign the signer's attributes again");
}

// A signed makePe file whose signature was edited and signed again with `keyFile`.
Bytes resigned(const Bytes& file, PeShape shape, const fs::path& keyFile,
               const std::function<void(PKCS7&, PKCS7_SIGNER_INFO&, EVP_PKEY&)>& edit)
{
    const std::size_t table = get32(file, offsetsOf(shape).certEntry);
    const unsigned char* cursor = file.data() + table + 8;
    // The length runs to the end of the file and so may take in padding, which the decoder leaves
    // alone. A missing key file gives a null BIO and through it a null key, so the check below
    // covers an unreadable file as well as a bad one.
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(file.size() - table - 8)), &PKCS7_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_file(keyFile.c_str(), "r"), &BIO_free);
    KeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!p7 || !key)
        throw std::runtime_error("cannot read the fixture's signature or key");
    // The reference stays good even when an edit adds another signer, because the stack holds
    // pointers and growing it does not move the SignerInfo itself.
    PKCS7_SIGNER_INFO& signer = *sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    // The edit comes before the signing, so that changed content and changed attributes are
    // covered by the new signature. The other way round they would be refused as a broken
    // signature and not for the reason under test.
    edit(*p7, signer, *key);
    signAttributes(*p7, signer, *key);

    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(p7.get(), &der);
    if (length <= 0)
        throw std::runtime_error("cannot encode the edited signature");
    const Bytes encoded(der, der + length);
    OPENSSL_free(der);
    // The old table is cut off and a new one built behind the same image. The image bytes do not
    // change, so the image digest still holds although the DER may have become longer or shorter.
    return withCertificateTable(Bytes(file.begin(), file.begin() + static_cast<long>(table)), shape, encoded);
}

// ---------------------------------------------------------------------------
// Certificates and signed files, made with the openssl and osslsigncode command lines

const std::string kSubject = std::string("/CN=") + kPublisher + "/O=" + kPublisher;

// The certificates the tables use, by name; each is made when a fixture first needs it.
const std::vector<CertificateRecipe>& certificateRecipes()
{
    // Built once, on the first call. The order of the entries carries no meaning:
    // ensureCertificate() follows the issuer and the borrowed key by name, so a recipe may refer
    // to one that is added further down.
    static const std::vector<CertificateRecipe> recipes = [] {
        // Leaves out what a row does not care about, so the remaining fields keep
        // CertificateRecipe's defaults. The issuer falls back to the lab's root; an empty one, as
        // "selfsigned" passes, means there is no issuer to make first.
        const auto leaf = [](std::string name, std::string subject, std::string issuer = "root") {
            return CertificateRecipe{
                .name = std::move(name), .subject = std::move(subject), .issuer = std::move(issuer)};
        };
        // Many leaves here carry the publisher's name and differ only in who issued them, so a
        // refusal has to come from the chain and not from the name. "other" plays two parts: the
        // leaf of another publisher, and the issuer of "bynonca" although it is no CA.
        std::vector<CertificateRecipe> r = {
            {.name = "otherroot", .subject = "/CN=Untrusted Root CA", .issuer = "", .profile = "root", .key = "p256"},
            // The trusted root's name, another key.
            {.name = "impostor", .subject = "/CN=Mixtrel Test Root CA", .issuer = "", .profile = "root", .key = "p256"},
            {.name = "intermediate",
             .subject = "/CN=Mixtrel Test Intermediate CA",
             .issuer = "root",
             .profile = "ca",
             .key = "p256"},
            leaf("good", kSubject),
            leaf("viaintermediate", kSubject, "intermediate"),
            leaf("other", std::string("/CN=") + kOtherPublisher + "/O=" + kOtherPublisher),
            leaf("orgonly", std::string("/O=") + kPublisher),
            leaf("othercn", std::string("/CN=Build Server 7/O=") + kPublisher),
            leaf("twocn", std::string("/CN=") + kPublisher + "/CN=Mallory"),
            leaf("twoorg", kSubject + "/O=Mallory Ltd"),
            leaf("untrusted", kSubject, "otherroot"),
            leaf("byimpostor", kSubject, "impostor"),
            leaf("bynonca", kSubject, "other"),
        };
        // Intermediates directly below the root. The digest is the one under the certificate's own
        // signature, so "sha1intermediate" is itself signed with SHA-1 while the leaf issued by it
        // keeps the default; the weak link is then the intermediate alone.
        const auto ca = [](std::string name, std::string subject, std::string profile, std::string digest = "sha256") {
            return CertificateRecipe{.name = std::move(name),
                                     .subject = std::move(subject),
                                     .issuer = "root",
                                     .profile = std::move(profile),
                                     .key = "p256",
                                     .digest = std::move(digest)};
        };
        r.push_back(ca("sha1intermediate", "/CN=SHA-1 Intermediate CA", "ca", "sha1"));
        r.push_back(ca("serverauthca", "/CN=TLS Server Intermediate CA", "ca-serverauth"));
        r.push_back(ca("codesigningca", "/CN=Code Signing Intermediate CA", "ca-codesigning"));
        r.push_back(leaf("viasha1intermediate", kSubject, "sha1intermediate"));
        r.push_back(leaf("viaserverauthca", kSubject, "serverauthca"));
        r.push_back(leaf("viacodesigningca", kSubject, "codesigningca"));
        r.push_back(leaf("revoked", kSubject));
        r.push_back(leaf("utf8", "/CN=Mixtrel Tëst Publisher/O=Mixtrel Tëst Publisher"));
        // MD5 goes with RSA only: an RSA intermediate issues the MD5 leaf.
        CertificateRecipe rsaCa = ca("rsaca", "/CN=RSA Intermediate CA", "ca");
        rsaCa.key = "rsa2048";
        r.push_back(rsaCa);
        for (auto [name, digest, issuer] :
             {std::tuple{"md5leaf", "md5", "rsaca"}, std::tuple{"sha1leaf", "sha1", "root"}}) {
            CertificateRecipe weak = leaf(name, kSubject, issuer);
            weak.digest = digest;
            r.push_back(weak);
        }
        CertificateRecipe shortKey = leaf("rsa1024", kSubject);
        shortKey.key = "rsa1024";
        CertificateRecipe ecdsa = leaf("ecdsa", kSubject);
        ecdsa.key = "p256";
        CertificateRecipe signerIsCa = leaf("signerisca", kSubject);
        signerIsCa.profile = "codesigning-ca";
        CertificateRecipe bmp = leaf("bmp", kSubject);
        bmp.bmpStrings = true;
        for (CertificateRecipe* extra : {&shortKey, &ecdsa, &signerIsCa, &bmp})
            r.push_back(*extra);
        CertificateRecipe serverAuth = leaf("serverauth", kSubject);
        serverAuth.profile = "serverauth";
        CertificateRecipe noEku = leaf("noeku", kSubject);
        noEku.profile = "noeku";
        CertificateRecipe noDigitalSignature = leaf("nodigsig", kSubject);
        noDigitalSignature.profile = "nodigsig";
        CertificateRecipe expired = leaf("expired", kSubject);
        expired.validity = validIn2020();
        CertificateRecipe selfSigned = leaf("selfsigned", kSubject, "");
        CertificateRecipe valid2025 = leaf("valid2025", kSubject);
        // The year takes in k2025Stamp but neither the default time stamps of 2020 nor k2050Stamp.
        // A file signed with this leaf can therefore be judged by the time its countersignature
        // states.
        valid2025.validity = {"20250101000000Z", "20260101000000Z"};
        r.push_back(valid2025);
        CertificateRecipe lifetime = leaf("lifetime", kSubject);
        // Expired like the "expired" leaf, but with the lifetime-signing profile. The difference
        // shows with a time stamp from 2020: that rescues "expired", while this one must still be
        // refused as expired.
        lifetime.profile = "codesigning-lifetime";
        lifetime.validity = validIn2020();
        r.push_back(lifetime);
        for (CertificateRecipe* extra : {&serverAuth, &noEku, &noDigitalSignature, &expired, &selfSigned})
            r.push_back(*extra);

        // One key certified twice: a current certificate and an expired twin with the same name.
        const Validity longExpired{"20190101000000Z", "20190301000000Z"};
        // This half of the pair makes the key. Its validity ends in March 2019 and the other
        // half's begins in June 2019, so at the 2020 time stamps, as today, only the current one
        // is in date.
        r.push_back({.name = "twinca-stale",
                     .subject = "/CN=Mixtrel Twin Intermediate CA",
                     .issuer = "root",
                     .profile = "ca",
                     .validity = longExpired,
                     .key = "p256"});
        // Borrows the key of its twin and has the same subject, so a certificate issued by it
        // checks out under either one. Only the dates and the certificate's own identity tell the
        // two apart, which is what makes the choice of chain matter.
        r.push_back({.name = "twinca-current",
                     .subject = "/CN=Mixtrel Twin Intermediate CA",
                     .issuer = "root",
                     .profile = "ca",
                     .validity = {"20190601000000Z", "20490101000000Z"},
                     .key = "same:twinca-stale"});
        r.push_back(leaf("viatwin", kSubject, "twinca-current"));
        CertificateRecipe viaTwin2020 = leaf("viatwin-2020", kSubject, "twinca-current");
        viaTwin2020.validity = validIn2020();
        r.push_back(viaTwin2020);
        // The second pair of twins are signers and not CAs. Here the current certificate makes the
        // key and the stale one borrows it, so the key type is set on the current one alone.
        CertificateRecipe leafTwinCurrent = leaf("leaftwin-current", kSubject);
        leafTwinCurrent.key = "rsa2048";
        CertificateRecipe leafTwinStale = leaf("leaftwin-stale", kSubject);
        leafTwinStale.key = "same:leaftwin-current";
        leafTwinStale.validity = longExpired;
        r.push_back(leafTwinCurrent);
        r.push_back(leafTwinStale);
        return r;
    }();
    return recipes;
}

// A signed file of the tables: the PE it signs and how; or, with nestedInto, a second
// signature nested into another fixture. forge, if set, bends the signed file afterwards.
struct SignedRecipe {
    std::string name;
    PeShape shape;
    // Passed to the lab as it stands. Its leaf and each name in its chain are also what fixture()
    // makes before signing.
    SigningRecipe signing;
    // Changes the unsigned PE, so the signature covers the change and the file is validly signed;
    // "vbroken.signed" uses it to damage a version resource without damaging the signature.
    std::function<void(Bytes&)> beforeSigning = {};
    // When this is set, fixture() returns from its nesting branch, so shape, beforeSigning and
    // forge have no effect on such a recipe.
    std::string nestedInto = {};
    // Gets the lab, for the key it needs, and the finished file; what it returns is written over
    // that file.
    std::function<Bytes(SigningLab&, const Bytes&)> forge = {};
};

// Time stamps bent after the authority made them, then signed again with the authority's key, as
// the authority itself could (defined below).
using SignerEdit = std::function<void(PKCS7_SIGNER_INFO&)>;
using TstInfoEdit = std::function<void(TS_TST_INFO&, X509& authority)>;
// Declared early because the recipes below capture calls to it, while its definition leans on
// helpers that come later. Either edit may be empty: the SignerInfo or the TSTInfo is then left as
// the authority wrote it.
Bytes withTokenResigned(const Bytes& file, const fs::path& authorityKey, const SignerEdit& edit,
                        const TstInfoEdit& editInfo = {});
// The edit has to be a callable one here, as it is called without a check; an empty std::function
// would throw std::bad_function_call.
Bytes withCountersignatureResigned(const Bytes& file, const fs::path& authorityKey, const SignerEdit& edit);
// A time-stamped file whose RFC 3161 token's SignedData and SignerInfo carry these versions (in
// hex; nullptr: as they were), edited into its DER: no signature covers them.
Bytes withTokenVersions(const Bytes& file, const fs::path& authorityKey, const char* signedData,
                        const char* signerInfo);

// Sets an INTEGER to the value written in hex, however large.
void setInteger(ASN1_INTEGER& integer, const char* hex)
{
    // Goes through a big number because ASN1_INTEGER_set takes a long, which could not hold
    // kBeyond64Bits. With a null pointer passed in, BN_hex2bn allocates the number and returns how
    // many digits it read, so 0 means that nothing could be read.
    BIGNUM* number = nullptr;
    if (BN_hex2bn(&number, hex) == 0)
        throw std::invalid_argument(std::string("not a hex number: ") + hex);
    const std::unique_ptr<BIGNUM, decltype(&BN_free)> owned(number, &BN_free);
    // Given an existing INTEGER, the call overwrites that one instead of allocating, so the
    // version inside the PKCS#7 structure changes in place and no ownership moves.
    if (BN_to_ASN1_INTEGER(number, &integer) == nullptr)
        throw std::runtime_error("cannot set an INTEGER");
}

// The returned edit keeps the pointer and not a copy of the text, so the string must outlive it.
// The callers pass literals or kBeyond64Bits, which last as long as the program.
SignerEdit signerVersion(const char* hex)
{
    return [hex](PKCS7_SIGNER_INFO& signer) { setInteger(*signer.version, hex); };
}

// Too wide for a 64-bit integer, so a version check that converts the number first has to notice
// that the conversion failed and must not compare a cut-off or default value.
constexpr const char* kBeyond64Bits = "7FFFFFFFFFFFFFFFFF";

constexpr std::int64_t k2025Stamp = 1749988800; // 2025-06-15 12:00:00 UTC
// The first year beyond the range of 1950 to 2049 in which a signing time has to be a UTCTime.
// GeneralizedTime is the right form here, so the refusal expected for this stamp is about the
// authority's expired certificate and not about the encoding.
constexpr std::int64_t k2050Stamp = 2538907200; // 2050-06-15 12:00:00 UTC

// Changes only the algorithm named beside the signature. Key and hash work as before, so the
// signature itself is sound and the label may be false, which is the mismatch under test.
// V_ASN1_UNDEF leaves the algorithm's parameters out altogether.
SignerEdit signatureAlgorithm(int nid)
{
    return [nid](PKCS7_SIGNER_INFO& signer) {
        X509_ALGOR_set0(signer.digest_enc_alg, OBJ_nid2obj(nid), V_ASN1_UNDEF, nullptr);
    };
}

// X509at_delete_attr only unlinks the attribute and hands it back, so it has to be freed here. If
// there is none, the lookup gives -1, the deletion gives null and freeing null does nothing: the
// edit then changes nothing and reports nothing.
SignerEdit withoutSignedAttribute(int nid)
{
    return [nid](PKCS7_SIGNER_INFO& signer) {
        X509_ATTRIBUTE_free(X509at_delete_attr(signer.auth_attr, X509at_get_attr_by_NID(signer.auth_attr, nid, -1)));
    };
}

// The countersignature's signingTime as a UTCTime or a GeneralizedTime.
SignerEdit signingTime(int type, std::int64_t at)
{
    return [type, at](PKCS7_SIGNER_INFO& counter) {
        // The two forms need different setters, and the type passed on below must match the one
        // used here. ASN1_UTCTIME_set fails for a year outside 1950 to 2049, which ends in the
        // exception below.
        ASN1_TIME* time
            = type == V_ASN1_UTCTIME ? ASN1_UTCTIME_set(nullptr, at) : ASN1_GENERALIZEDTIME_set(nullptr, at);
        if (time == nullptr)
            throw std::runtime_error("cannot encode the signing time");
        // Replaces the signing time the server wrote and takes over the string. The
        // countersignature no longer fits until signAgain() has run, which
        // withCountersignatureResigned() does right after the edit.
        PKCS7_add_signed_attribute(&counter, NID_pkcs9_signingTime, type, time);
    };
}

using GeneralNamePtr = std::unique_ptr<GENERAL_NAME, decltype(&GENERAL_NAME_free)>;

// Sets the TSTInfo's tsa field to the name `make` gives for the token's authority.
TstInfoEdit namingAuthority(std::function<GeneralNamePtr(X509&)> make)
{
    // The name is made when the edit runs, not when the recipe is listed: only then is the
    // authority's certificate known, as it comes out of the token itself.
    return [make](TS_TST_INFO& info, X509& authority) {
        const GeneralNamePtr name = make(authority);
        if (!name || TS_TST_INFO_set_tsa(&info, name.get()) != 1) // copies it
            throw std::runtime_error("cannot name the authority in the TSTInfo");
    };
}

// A GeneralName of `type` holding `value`, which it takes; null when either is missing.
template <class Value, auto Free>
GeneralNamePtr generalName(int type, Value* value)
{
    // Holds the value until a GENERAL_NAME exists to take it. Releasing it earlier would leak it
    // when the allocation fails; without the release it would be freed twice.
    std::unique_ptr<Value, decltype(Free)> owned(value, Free);
    GeneralNamePtr general(owned ? GENERAL_NAME_new() : nullptr, &GENERAL_NAME_free);
    if (general)
        GENERAL_NAME_set0_value(general.get(), type, owned.release());
    return general;
}

// A certificate's subject name belongs to the certificate, and generalName() takes over what it is
// given, so a duplicate has to be handed in.
GeneralNamePtr directoryName(const X509_NAME& name)
{
    return generalName<X509_NAME, &X509_NAME_free>(GEN_DIRNAME, X509_NAME_dup(&name));
}

// Makes a name from text, for an authority other than the one that signed. A failure on the way is
// not reported here: a null name becomes a null GeneralName, and namingAuthority() turns that into
// an exception.
GeneralNamePtr directoryName(const char* commonName, const char* organization)
{
    X509_NAME* name = X509_NAME_new();
    const auto add = [name](const char* field, const char* value) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(value);
        // The first -1 lets OpenSSL measure the string, the second appends the entry at the end,
        // and 0 puts it in a set of its own. The result is a name of two separate parts, the
        // commonName first.
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, bytes, -1, -1, 0) == 1;
    };
    if (name != nullptr && !(add("CN", commonName) && add("O", organization))) {
        X509_NAME_free(name);
        name = nullptr;
    }
    return generalName<X509_NAME, &X509_NAME_free>(GEN_DIRNAME, name);
}

// Like directoryName(), passes a failure on as null. The -1 has the string measured up to its
// terminating zero.
GeneralNamePtr dnsName(const char* host)
{
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (text != nullptr && ASN1_STRING_set(text, host, -1) != 1) {
        ASN1_IA5STRING_free(text);
        text = nullptr;
    }
    return generalName<ASN1_IA5STRING, &ASN1_IA5STRING_free>(GEN_DNS, text);
}

// Serves as the floor given to the verifier and also as the version of the fixture
// "v1.0.0.2.signed", so the two are sure to be equal in the case that checks that the same version
// is refused.
FileVersion kProgramVersion{1, 0, 0, 2};

PeShape withVersion(FileVersion version)
{
    return {.pe32Plus = true, .withSection = true, .version = version};
}

// The shape that the recipes use unless they test another one. Offsets taken from offsetsOf(kPe64)
// fit only files made with this shape, so an edit written for it must not be applied to, say, a
// PE32 fixture.
constexpr PeShape kPe64{true, true};

const std::vector<SignedRecipe>& signedRecipes()
{
    // Only describes the files; nothing is signed until fixture() is asked for a name. The table
    // is built once per process, which also fixes the moments read from the clock further down.
    static const std::vector<SignedRecipe> recipes = [] {
        const PeShape pe32{false, true}, tiny64{true, false}, tiny32{false, false};
        std::vector<SignedRecipe> r = {
            {"pe64.signed", kPe64, {.leaf = "good"}},
            {"pe32.signed", pe32, {.leaf = "good"}},
            {"tiny64.signed", tiny64, {.leaf = "good"}},
            {"tiny32.signed", tiny32, {.leaf = "good"}},
            {"sha512.signed", kPe64, {.leaf = "good", .hash = "sha512"}},
            {"sha1.signed", kPe64, {.leaf = "good", .hash = "sha1"}},
            {"intermediate.signed", kPe64, {.leaf = "viaintermediate", .chain = {"intermediate"}}},
            {"nointermediate.signed", kPe64, {.leaf = "viaintermediate"}},
            {"untrusted.signed", kPe64, {.leaf = "untrusted", .chain = {"otherroot"}}},
            {"impostor.signed", kPe64, {.leaf = "byimpostor", .chain = {"impostor"}}},
            {"nonca.signed", kPe64, {.leaf = "bynonca", .chain = {"other"}}},
        };
        // Each fixture is named after its leaf. These leaves were issued by the root directly or
        // by themselves, so no intermediate has to be shipped in the signature.
        for (const char* leaf :
             {"other", "orgonly", "othercn", "twocn", "twoorg", "serverauth", "noeku", "nodigsig", "expired",
              "selfsigned", "sha1leaf", "rsa1024", "signerisca", "ecdsa", "bmp", "utf8", "revoked"})
            r.push_back({std::string(leaf) + ".signed", kPe64, {.leaf = leaf}});
        r.push_back({"md5leaf.signed", kPe64, {.leaf = "md5leaf", .chain = {"rsaca"}}});
        // The fixture bears the name of the intermediate, while the leaf is the one called "via"
        // plus that name. The intermediate is shipped along, so the chain can be built and must be
        // judged by what this CA is.
        for (const char* ca : {"sha1intermediate", "serverauthca", "codesigningca"})
            r.push_back({std::string(ca) + ".signed", kPe64, {.leaf = std::string("via") + ca, .chain = {ca}}});
        r.push_back({"sha384.signed", kPe64, {.leaf = "good", .hash = "sha384"}});
        r.push_back({"pagehashes.signed", kPe64, {.leaf = "good", .options = {"-ph"}}});
        // Signs the finished "pe64.signed" a second time, with another key and another hash, and
        // places the result inside the first signature. The "good" signature thus stays the outer
        // one.
        r.push_back(
            {"nested.signed", kPe64, {.leaf = "ecdsa", .hash = "sha512", .options = {"-nest"}}, {}, "pe64.signed"});
        r.push_back({"nesteduntrusted.signed",
                     kPe64,
                     {.leaf = "untrusted", .chain = {"otherroot"}, .options = {"-nest"}},
                     {},
                     "pe64.signed"});
        // The pair turned round: the untrusted signature is the outer one and the trusted one is
        // nested. A verifier that went looking for some signature it could accept would take this
        // file.
        r.push_back({"trustednested.signed", kPe64, {.leaf = "good", .options = {"-nest"}}, {}, "untrusted.signed"});
        // The section table laid over the CheckSum: its PointerToRawData is left out of the digest.
        r.push_back({"shortoptional.signed",
                     PeShape{.pe32Plus = true, .withSection = true, .optionalHeaderSize = 44},
                     {.leaf = "good"}});

        // Time stamps on a certificate that expired after 2020, taken in 2020 unless said.
        const auto stamped
            = [](std::string name, std::string timestamp, std::optional<std::int64_t> at = std::nullopt) {
            return SignedRecipe{
                std::move(name), kPe64, {.leaf = "expired", .timestamp = std::move(timestamp), .stampAt = at}};
        };
        // Two kinds times four profiles make eight fixtures, from "ts-rfc3161-good.signed" to
        // "ts-legacy-sha1.signed". Since the leaf has expired, the ones meant to pass can pass
        // only because of their time stamp.
        for (const char* kind : {"rfc3161", "legacy"})
            for (const char* profile : {"good", "rogue", "badimprint", "sha1"})
                r.push_back(
                    stamped(std::string("ts-") + kind + "-" + profile + ".signed", std::string(kind) + "/" + profile));
        r.push_back(stamped("ts-legacy-noeku.signed", "legacy/noeku"));
        // Six more fixtures in which the signer is the usual expired leaf and the intermediate
        // under test stands above the time-stamping authority, so a refusal must speak of the
        // authority's chain.
        for (const char* kind : {"rfc3161", "legacy"})
            for (const char* profile : {"viaserverauth", "viacodesigning", "viatimestamping"})
                r.push_back(
                    stamped(std::string("ts-") + kind + "-" + profile + ".signed", std::string(kind) + "/" + profile));
        r.push_back(stamped("ts-rfc3161-chainess.signed", "rfc3161/chainess"));
        r.push_back(stamped("ts-rfc3161-dupess.signed", "rfc3161/dupess"));
        r.push_back(stamped("ts-rfc3161-unnamed.signed", "rfc3161/unnamed"));
        for (const char* kind : {"rfc3161", "legacy"})
            r.push_back(stamped(std::string("ts-") + kind + "-rsa.signed", std::string(kind) + "/rsa"));

        // Bent time stamps: the RFC 3161 ones by "tsa" (EC key) or "rsa" (RSA key), the
        // countersignatures likewise.
        const auto token = [&](std::string name, std::string timestamp, SignerEdit edit, TstInfoEdit editInfo = {}) {
            SignedRecipe recipe = stamped(std::move(name), timestamp);
            // The token has to be signed again with the key that made it, or it would be refused
            // as a broken signature whatever the edit did. A profile ending in "/rsa" goes with
            // signer.key and the others used here with tsa.key.
            const std::string key = timestamp.ends_with("/rsa") ? "signer.key" : "tsa.key";
            // Everything is captured by value, because the forging runs when a test first asks for
            // the file, long after this function has returned.
            recipe.forge = [key, edit, editInfo](SigningLab& lab, const Bytes& file) {
                return withTokenResigned(file, lab.path(key), edit, editInfo);
            };
            return recipe;
        };
        r.push_back(
            token("ts-rfc3161-nocontenttype.signed", "rfc3161/good", withoutSignedAttribute(NID_pkcs9_contentType)));
        r.push_back(token("ts-rfc3161-datacontenttype.signed", "rfc3161/good", [](PKCS7_SIGNER_INFO& signer) {
            PKCS7_add_signed_attribute(&signer, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
        }));
        // Only the named algorithm differs from row to row. "ecpublickey" and "rsa-sha256rsa" are
        // names the verifier is expected to accept for the key in question; the others name
        // another kind of key, another hash or no signature algorithm at all.
        for (const auto& [name, timestamp, nid] :
             {std::tuple{"contenttype", "rfc3161/good", NID_id_smime_ct_TSTInfo},
              std::tuple{"ecpublickey", "rfc3161/good", NID_X9_62_id_ecPublicKey},
              std::tuple{"ecdsasha384", "rfc3161/good", NID_ecdsa_with_SHA384},
              std::tuple{"rsaonec", "rfc3161/good", NID_sha256WithRSAEncryption},
              std::tuple{"rsa-dsa", "rfc3161/rsa", NID_dsa_with_SHA256},
              std::tuple{"rsa-sha256rsa", "rfc3161/rsa", NID_sha256WithRSAEncryption},
              std::tuple{"rsa-sha512rsa", "rfc3161/rsa", NID_sha512WithRSAEncryption}})
            r.push_back(token(std::string("ts-rfc3161-alg-") + name + ".signed", timestamp, signatureAlgorithm(nid)));
        // Takes the subject from the certificate that signed the token, so it matches whatever the
        // lab called it. otherAuthority, by contrast, ignores the certificate and gives a fixed
        // name that must not match.
        const auto subject = [](X509& authority) { return directoryName(*X509_get_subject_name(&authority)); };
        const auto otherAuthority = [](X509&) { return directoryName("Mixtrel Test RSA TSA", "Mixtrel Test"); };
        r.push_back(token("ts-rfc3161-tsa-subject.signed", "rfc3161/good", {}, namingAuthority(subject)));
        r.push_back(token("ts-rfc3161-tsa-other.signed", "rfc3161/good", {}, namingAuthority(otherAuthority)));
        r.push_back(token("ts-rfc3161-rsa-tsa-dns.signed", "rfc3161/rsa", {},
                          namingAuthority([](X509&) { return dnsName("tsa.mixtrel.test"); })));
        r.push_back(token("ts-rfc3161-rsa-tsa-otherdns.signed", "rfc3161/rsa", {},
                          namingAuthority([](X509&) { return dnsName("tsa.example.org"); })));

        // The counterpart of token for the older kind of stamp. Leaf and time can be given as
        // well, because the cases about the signing time need a certificate that was valid in 2025
        // and not in 2020.
        const auto countersigned = [](std::string name, std::string timestamp, SignerEdit edit,
                                      std::string leaf = "expired", std::optional<std::int64_t> at = std::nullopt) {
            const std::string key = timestamp.ends_with("/rsa") ? "signer.key" : "tsa.key";
            SignedRecipe recipe{
                std::move(name), kPe64, {.leaf = std::move(leaf), .timestamp = std::move(timestamp), .stampAt = at}};
            recipe.forge = [key, edit](SigningLab& lab, const Bytes& file) {
                return withCountersignatureResigned(file, lab.path(key), edit);
            };
            return recipe;
        };
        r.push_back(countersigned("ts-legacy-alg-rsaonec.signed", "legacy/good",
                                  signatureAlgorithm(NID_sha256WithRSAEncryption)));
        r.push_back(
            countersigned("ts-legacy-alg-rsa-dsa.signed", "legacy/rsa", signatureAlgorithm(NID_dsa_with_SHA256)));
        // The versions: a token's SignedData 3 and SignerInfo 1, a countersignature's SignerInfo 1.
        for (const auto& [name, signedData, signerInfo] :
             {std::tuple{"unchanged", "03", "01"}, std::tuple{"signeddata1", "01", "01"},
              std::tuple{"signeddata5", "05", "01"}, std::tuple{"signeddata-huge", kBeyond64Bits, "01"},
              std::tuple{"signerinfo3", "03", "03"}, std::tuple{"signerinfo5", "03", "05"},
              std::tuple{"signerinfo-huge", "03", kBeyond64Bits}}) {
            SignedRecipe recipe = stamped(std::string("ts-rfc3161-version-") + name + ".signed", "rfc3161/good");
            recipe.forge = [signedData, signerInfo](SigningLab& lab, const Bytes& file) {
                // The key is read but signs nothing: withAttributeEdited() asks for one in any
                // case, and the version numbers lie outside what the token's signature covers.
                return withTokenVersions(file, lab.path("tsa.key"), signedData, signerInfo);
            };
            r.push_back(recipe);
        }
        // "unchanged" is the control: it goes through the same editing and signing again but ends
        // with the version it had, so the refusal of the other three can be put down to the number
        // alone.
        for (const auto& [name, version] : {std::pair{"unchanged", "01"}, std::pair{"3", "03"}, std::pair{"0", "00"},
                                            std::pair{"huge", kBeyond64Bits}})
            r.push_back(countersigned(std::string("ts-legacy-version-") + name + ".signed", "legacy/good",
                                      signerVersion(version)));
        // A certificate valid in 2025 only, countersigned then: the signing time's encoding decides.
        r.push_back(
            {"ts-legacy-2025.signed", kPe64, {.leaf = "valid2025", .timestamp = "legacy/good", .stampAt = k2025Stamp}});
        // The stamp is taken in 2025 for all three and the signing time replaced afterwards. The
        // first two state the same moment in two encodings, so only the encoding can decide
        // between them; the third also moves the moment to 2050.
        for (const auto& [name, type, at] : {std::tuple{"utctime-2025", V_ASN1_UTCTIME, k2025Stamp},
                                             std::tuple{"generalized-2025", V_ASN1_GENERALIZEDTIME, k2025Stamp},
                                             std::tuple{"generalized-2050", V_ASN1_GENERALIZEDTIME, k2050Stamp}})
            r.push_back(countersigned(std::string("ts-legacy-") + name + ".signed", "legacy/good",
                                      signingTime(type, at), "valid2025", k2025Stamp));
        // The twins of the certificates above, both in the signature, the expired one first.
        r.push_back({"twin.signed", kPe64, {.leaf = "viatwin", .chain = {"twinca-stale", "twinca-current"}}});
        // This leaf has expired by now, so the chain must be judged at the time of the stamp, in
        // 2020. At that moment the stale twin was already out of date and the current one valid,
        // and a chain through the latter exists.
        r.push_back({"twin-stamped.signed",
                     kPe64,
                     {.leaf = "viatwin-2020", .chain = {"twinca-stale", "twinca-current"}, .timestamp = "rfc3161/good"}});
        r.push_back({"leaftwin.signed", kPe64, {.leaf = "leaftwin-current", .chain = {"leaftwin-stale"}}});
        r.push_back({"ts-lifetime.signed", kPe64, {.leaf = "lifetime", .timestamp = "rfc3161/good"}});
        // The clock is read when the table is built, so the stamp says roughly "now". For this
        // expired leaf that comes too late to help; in the fixture that follows, the same moment
        // lies inside the validity of the "good" leaf.
        r.push_back(stamped("ts-rfc3161-late.signed", "rfc3161/good", std::time(nullptr)));
        r.push_back(
            {"ts-current.signed", kPe64, {.leaf = "good", .timestamp = "rfc3161/good", .stampAt = std::time(nullptr)}});

        // The installer's own version.
        for (const auto& [name, version] :
             {std::pair{"v1.0.0.3", FileVersion{1, 0, 0, 3}}, std::pair{"v1.0.0.2", kProgramVersion},
              std::pair{"v1.0.0.1", FileVersion{1, 0, 0, 1}}, std::pair{"v0.9.9.9", FileVersion{0, 9, 9, 9}},
              std::pair{"v1.1.0.0", FileVersion{1, 1, 0, 0}}, std::pair{"v2.0.0.0", FileVersion{2, 0, 0, 0}}})
            r.push_back({std::string(name) + ".signed", withVersion(version), {.leaf = "good"}});
        r.push_back({"vbroken.signed", withVersion({9, 9, 9, 9}), {.leaf = "good"}, [](Bytes& pe) {
                         put32(pe, offsetsOf(withVersion({})).fixedFileInfo, 0xDEADBEEF);
                     }});
        return r;
    }();
    return recipes;
}

// Makes the named certificate, and first the ones it depends on.
void ensureCertificate(SigningLab& lab, const std::string& name)
{
    // Where the recursion ends: the root needs no recipe, and an empty name stands for a
    // certificate without an issuer. A recipe that named itself among its own ancestors would not
    // come to an end.
    if (name.empty() || name == "root")
        return;
    const auto& recipes = certificateRecipes();
    const auto recipe
        = std::find_if(recipes.begin(), recipes.end(), [&](const CertificateRecipe& c) { return c.name == name; });
    if (recipe == recipes.end())
        throw std::invalid_argument("no recipe for certificate " + name);
    // The issuer must exist before it can sign this certificate. For "viatwin" the calls run to
    // "twinca-current", then to "root", which ends that branch, and then to "twinca-stale" for its
    // key, before the leaf itself is made.
    ensureCertificate(lab, recipe->issuer);
    // The text after the five characters of "same:" is the certificate whose key is reused, so
    // that one has to be made first even though it is not an ancestor.
    if (recipe->key.starts_with("same:"))
        ensureCertificate(lab, recipe->key.substr(5));
    lab.certificate(*recipe);
}

// The named fixture file, made on first use: a signed file of the recipes, an unsigned PE
// ("pe64.exe") or a file that is no PE at all ("notpe.exe").
fs::path fixture(SigningLab& lab, const std::string& name)
{
    // A file already at this path is handed back as it is. Fixtures must therefore not be changed
    // in place, or later cases would start from the changed file; variant() works on copies for
    // this reason.
    const fs::path made = lab.path(name + ".exe");
    if (fs::exists(made))
        return made;
    if (name == "pe64")
        writeAll(made, makePe(kPe64));
    else if (name == "notpe")
        writeAll(made, Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
    if (fs::exists(made))
        return made;
    const auto& recipes = signedRecipes();
    const auto recipe
        = std::find_if(recipes.begin(), recipes.end(), [&](const SignedRecipe& r) { return r.name == name; });
    if (recipe == recipes.end())
        throw std::invalid_argument("no recipe for fixture " + name);
    // Leaf and chain are made separately, since the chain lists what is shipped in the signature
    // and not what the leaf depends on. "nointermediate.signed" needs its intermediate to be made
    // although it leaves it out.
    ensureCertificate(lab, recipe->signing.leaf);
    for (const std::string& extra : recipe->signing.chain)
        ensureCertificate(lab, extra);
    // The file to nest into is itself a fixture and is made first if need be. It is returned from
    // here, so the steps below apply to files signed from scratch.
    if (!recipe->nestedInto.empty())
        return lab.nest(name, fixture(lab, recipe->nestedInto), recipe->signing);
    Bytes pe = makePe(recipe->shape);
    // Before signing, a change ends up covered by the signature; forge runs after it and can bend
    // the signature itself. A recipe picks the one that suits what it wants to break.
    if (recipe->beforeSigning)
        recipe->beforeSigning(pe);
    const fs::path signedFile = lab.sign(name, pe, recipe->signing);
    if (recipe->forge)
        writeAll(signedFile, recipe->forge(lab, readAll(signedFile)));
    return signedFile;
}

// Empty when the verifier accepts the file, else its reason.
std::optional<std::string> verdict(const InstallerVerifier& verifier, const fs::path& file, std::string_view publisher)
{
    // Only a VerificationError counts as a verdict. Another exception passes through and fails the
    // test, which the suite on mutated files depends on to notice it.
    try {
        verifier.verify(file, publisher);
        return std::nullopt;
    } catch (const VerificationError& error) {
        return std::string(error.what());
    }
}

// Accepted when rejectedFor is null, else refused for a reason that contains it.
void expectVerdict(const std::optional<std::string>& reason, const char* rejectedFor)
{
    if (rejectedFor == nullptr) {
        // The message is evaluated only when the check fails, and that is just when the reason
        // holds a value to be read.
        EXPECT_FALSE(reason) << *reason;
    } else {
        // Stops here when the file was accepted, since there is no reason to search. The assertion
        // returns from this function and not from the test, so a caller's loop goes on to its next
        // case.
        ASSERT_TRUE(reason) << "accepted";
        EXPECT_NE(reason->find(rejectedFor), std::string::npos) << "reason: " << *reason;
    }
}

// Common ground for the suites that need signed files. lab() and file() use the lab without a
// check: they are for test bodies, which run only once SetUp has asserted that there is a lab.
class AuthenticodeSigned : public ::testing::Test {
protected:
    // One lab per process (ctest runs each test in its own process); it makes only the
    // fixtures a test asks for. A failure here is kept for SetUp: GoogleTest would turn a
    // failing SetUpTestSuite into skipped tests.
    static void SetUpTestSuite()
    {
        // GoogleTest calls this for each derived suite, but the static members belong to this base
        // class. The check keeps the lab, and the fixtures already made in it, when one process
        // runs several suites.
        if (lab_)
            return;
        try {
            lab_ = std::make_unique<SigningLab>();
        } catch (const std::exception& error) {
            labError_ = error.what();
        }
    }
    void SetUp() override { ASSERT_TRUE(lab_) << "the signing lab could not be set up: " << labError_; }
    static SigningLab& lab() { return *lab_; }
    static fs::path file(const std::string& name) { return fixture(*lab_, name); }

    // A copy of a fixture, changed and written to its own file.
    static fs::path variant(const std::string& source, const std::string& name,
                            const std::function<void(Bytes&)>& change)
    {
        Bytes bytes = readAll(file(source));
        if (change)
            change(bytes);
        // The name has to be unique within a test's table, or a later case overwrites the copy of
        // an earlier one. The callers use the row number, and the comparison with osslsigncode
        // puts "ossl" in front of it.
        const fs::path copy = lab().path("case-" + name + ".exe");
        writeAll(copy, bytes);
        return copy;
    }

private:
    static inline std::unique_ptr<SigningLab> lab_;
    static inline std::string labError_;
};

// ---------------------------------------------------------------------------
// Verdicts on signed files

class AuthenticodeVerdicts : public AuthenticodeSigned { };

// One row of the main table. The publisher is what the caller asks for and not what the file says,
// so the same file can appear in an accepted and a refused row.
struct VerdictCase {
    const char* name;
    const char* source; // fixture file the case starts from
    std::function<void(Bytes&)> change; // applied to a copy; empty: none
    std::string publisher;
    const char* rejectedFor; // part of the expected reason; nullptr: accepted
};

// Flipping a bit changes the byte whatever its value was, which writing a fixed value would not
// promise. An offset past the end makes at() throw, so a wrong offset cannot pass for a harmless
// change.
std::function<void(Bytes&)> flipAt(std::size_t offset)
{
    return [offset](Bytes& b) { b.at(offset) ^= 0x01; };
}

// Grows the certificate table by `extra` bytes and patches both lengths to cover them.
std::function<void(Bytes&)> growTable(unsigned char fill)
{
    return [fill](Bytes& b) {
        const std::size_t entry = offsetsOf(kPe64).certEntry;
        const std::size_t table = get32(b, entry);
        // Eight bytes keep the table's size a multiple of 8. With the directory size and the
        // entry's own length both raised, the length checks have nothing to object to and the
        // check on the padding is left to decide; it must refuse even zeros, since more than
        // rounding needs is not padding.
        b.insert(b.end(), 8, fill);
        put32(b, entry + 4, get32(b, entry + 4) + 8);
        put32(b, table, get32(b, table) + 8);
    };
}

std::vector<VerdictCase> verdictCases()
{
    const PeOffsets at = offsetsOf(kPe64);
    return {
        {"signed PE32+", "pe64.signed", {}, kPublisher, nullptr},
        {"signed PE32", "pe32.signed", {}, kPublisher, nullptr},
        {"tiny signed PE32+", "tiny64.signed", {}, kPublisher, nullptr},
        {"tiny signed PE32", "tiny32.signed", {}, kPublisher, nullptr},
        {"signed with SHA-512", "sha512.signed", {}, kPublisher, nullptr},
        {"signed through an intermediate CA", "intermediate.signed", {}, kPublisher, nullptr},
        {"flipped CheckSum byte", "pe64.signed", flipAt(at.checkSum + 1), kPublisher, nullptr},
        {"publisher named by organizationName, no commonName", "orgonly.signed", {}, kPublisher, nullptr},
        {"signed with SHA-384", "sha384.signed", {}, kPublisher, nullptr},
        {"ECDSA signer", "ecdsa.signed", {}, kPublisher, nullptr},
        {"page hashes", "pagehashes.signed", {}, kPublisher, nullptr},
        {"a nested second signature", "nested.signed", {}, kPublisher, nullptr},
        // Only the first signature counts, whatever a nested one says.
        {"a nested signature under an untrusted root", "nesteduntrusted.signed", {}, kPublisher, nullptr},
        {"intermediate that lists codeSigning", "codesigningca.signed", {}, kPublisher, nullptr},
        {"names in BMPString", "bmp.signed", {}, kPublisher, nullptr},
        {"names in UTF-8 beyond ASCII", "utf8.signed", {}, "Mixtrel Tëst Publisher", nullptr},
        {"other publisher's file for that publisher", "other.signed", {}, kOtherPublisher, nullptr},

        {"flipped byte in the body", "pe64.signed", flipAt(kBody + 0x100), kPublisher, "image digest"},
        {"flipped byte in the COFF header", "pe64.signed", flipAt(at.coff + 4), kPublisher, "image digest"},
        {"flipped byte in the DOS stub", "pe64.signed", flipAt(0x50), kPublisher, "image digest"},
        {"flipped byte in the section table", "pe64.signed", flipAt(at.sectionTable + 8), kPublisher, "image digest"},
        {"body changed and DigestInfo patched to match", "pe64.signed",
         [](Bytes& b) {
        // The digest is looked up while the body is still unchanged, because that is the value the
        // signature contains. Once the body has been changed, searching for its digest would find
        // nothing.
        const std::size_t digest = find(b, imageDigest(b, kPe64));
        b.at(kBody + 0x100) ^= 0x01;
        // With the new digest written into the DigestInfo, image and content agree again. What
        // still gives the change away is the signer's messageDigest over the old content, so the
        // refusal must come from the PKCS#7 check.
        const Bytes patched = imageDigest(b, kPe64);
        std::copy(patched.begin(), patched.end(), b.begin() + static_cast<long>(digest));
         },
         kPublisher, "PKCS#7 signature does not verify"},
        {"flipped byte in the RSA signature", "pe64.signed",
         [](Bytes& b) { b.at(rsaSignatureOffset(b, kPe64) + 100) ^= 0x01; }, kPublisher,
         "PKCS#7 signature does not verify"},
        {"data appended after the table", "pe64.signed", [](Bytes& b) { b.insert(b.end(), 8, 0); }, kPublisher,
         "does not end at the end of the file"},
        {"appended zeros counted in both lengths", "pe64.signed", growTable(0), kPublisher, "zero padding"},
        {"appended data counted in both lengths", "pe64.signed", growTable('X'), kPublisher, "zero padding"},
        {"directory size grown over appended data", "pe64.signed",
         [](Bytes& b) {
        b.insert(b.end(), 8, 0);
        // Only the directory's size is raised to reach the new end of the file. The length in the
        // entry itself stays 8 short of it, and that disagreement is what must be noticed.
        put32(b, offsetsOf(kPe64).certEntry + 4, get32(b, offsetsOf(kPe64).certEntry + 4) + 8);
         },
         kPublisher, "length does not match"},
        {"truncated file", "pe64.signed", [](Bytes& b) { b.erase(b.end() - 100, b.end()); }, kPublisher,
         "does not end at the end of the file"},
        {"unsigned file", "pe64", {}, kPublisher, "not signed"},
        {"not a PE file", "notpe", {}, kPublisher, "not a PE file"},

        {"another publisher", "other.signed", {}, kPublisher, "is not the publisher"},
        {"publisher only a prefix of the name", "pe64.signed", {}, "Mixtrel Test", "is not the publisher"},
        {"publisher in other letter case", "pe64.signed", {}, "mixtrel test publisher", "is not the publisher"},
        {"empty publisher", "pe64.signed", {}, "", "no publisher is configured"},
        {"commonName given twice", "twocn.signed", {}, kPublisher, "commonName twice"},
        {"organizationName given twice", "twoorg.signed", {}, kPublisher, "organizationName twice"},
        {"leaf for server authentication only", "serverauth.signed", {}, kPublisher, "not valid for code signing"},
        {"leaf without extended key usage", "noeku.signed", {}, kPublisher, "not valid for code signing"},
        {"leaf without digitalSignature", "nodigsig.signed", {}, kPublisher, "digitalSignature"},
        {"SHA-1 signature", "sha1.signed", {}, kPublisher, "digest algorithms include one weaker than SHA-256"},

        {"self-signed signer", "selfsigned.signed", {}, kPublisher, "chain is not trusted"},
        {"intermediate CA missing", "nointermediate.signed", {}, kPublisher, "chain is not trusted"},
        {"CA outside the trust store, shipped in the signature",
         "untrusted.signed",
         {},
         kPublisher,
         "chain is not trusted"},
        {"impostor root with the trusted root's name", "impostor.signed", {}, kPublisher, "chain is not trusted"},
        {"untrusted signature with a trusted one nested",
         "trustednested.signed",
         {},
         kPublisher,
         "chain is not trusted"},
        {"issued by a certificate that is not a CA", "nonca.signed", {}, kPublisher, "chain is not trusted"},
        {"expired signer certificate", "expired.signed", {}, kPublisher, "expired"},

        {"leaf signed with MD5", "md5leaf.signed", {}, kPublisher, "digest algorithm too weak"},
        {"leaf signed with SHA-1", "sha1leaf.signed", {}, kPublisher, "digest algorithm too weak"},
        {"intermediate signed with SHA-1", "sha1intermediate.signed", {}, kPublisher, "digest algorithm too weak"},
        {"leaf with a 1024-bit RSA key", "rsa1024.signed", {}, kPublisher, "key too weak"},
        {"intermediate for server authentication only",
         "serverauthca.signed",
         {},
         kPublisher,
         "in the chain does not allow code signing"},
        {"signer that is a CA", "signerisca.signed", {}, kPublisher, "is a CA certificate"},
        {"commonName another name, organizationName the publisher",
         "othercn.signed",
         {},
         kPublisher,
         "\"Build Server 7\" is not the publisher"},
        {"optional header too short for its data directories",
         "shortoptional.signed",
         {},
         kPublisher,
         "optional header is too short"},
        {"section moved after signing through the CheckSum it overlaps", "shortoptional.signed",
         [](Bytes& b) { put32(b, offsetsOf(kPe64).checkSum, 0x80); }, kPublisher, "optional header is too short"},
        };
}

TEST_F(AuthenticodeVerdicts, SignedFilesAreJudgedRight)
{
    // One verifier judges the whole table, so accepted and refused files follow one another on the
    // same object, and a verdict that leaned on an earlier one would show up as a wrong row.
    const InstallerVerifier verifier(lab().trustedRoots().string());
    const auto cases = verdictCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const VerdictCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto reason = verdict(verifier, variant(c.source, std::to_string(i), c.change), c.publisher);
        expectVerdict(reason, c.rejectedFor);
    }
}

TEST_F(AuthenticodeVerdicts, SystemCaBundleDoesNotTrustTheTestRoot)
{
    // The lab's root cannot be in the system's bundle, as it is made for the test. The very file
    // that passes with the lab's root must now fail, and fail over trust and nothing else.
    const InstallerVerifier system("");
    const auto reason = verdict(system, file("pe64.signed"), kPublisher);
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("chain is not trusted"), std::string::npos) << *reason;
}

// The program reads no environment: an empty trust-store setting means the system bundle at its
// fixed place, whatever SSL_CERT_FILE and SSL_CERT_DIR name.
TEST_F(AuthenticodeVerdicts, EmptyTrustStoreIgnoresTheEnvironment)
{
    // Made before the variables are set, so the command-line tools that sign it do not run with a
    // changed environment.
    const fs::path signedFile = file("pe64.signed");
    const fs::path rootsDir = lab().path("roots-dir");
    fs::create_directories(rootsDir);
    // OpenSSL finds certificates in a folder by names made from a hash of the subject, and rehash
    // creates those links. Without them the SSL_CERT_DIR half would pass even if the folder were
    // consulted, because nothing would be found in it.
    lab().run("cp root.crt roots-dir/ && openssl rehash roots-dir");
    for (const char* variable : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        SCOPED_TRACE(variable);
        const std::string value
            = std::string(variable) == "SSL_CERT_FILE" ? lab().trustedRoots().string() : rootsDir.string();
        ASSERT_EQ(::setenv(variable, value.c_str(), 1), 0);
        // Both building the verifier and judging the file happen while the variable is set. It is
        // removed again before the assertions, so a failed one does not leave it behind for
        // whatever runs next.
        const auto reason = verdict(InstallerVerifier(""), signedFile, kPublisher);
        ::unsetenv(variable);
        ASSERT_TRUE(reason) << "the environment's trust store was used";
        EXPECT_NE(reason->find("chain is not trusted"), std::string::npos) << *reason;
    }
}

TEST_F(AuthenticodeVerdicts, CrlsInTheTrustStoreAreAppliedToTheWholeChain)
{
    const fs::path revoked = file("revoked.signed");
    const fs::path good = file("pe64.signed");
    const fs::path viaIntermediate = file("intermediate.signed");
    const fs::path stamped = file("ts-rfc3161-good.signed"); // expired, time-stamped in 2020
    lab().revoke("revoked");
    // The control for the cases below: the same revoked file passes with the roots alone, so its
    // later refusal is the work of the CRL and not of some other defect.
    const InstallerVerifier withoutCrl(lab().trustedRoots().string());
    EXPECT_FALSE(verdict(withoutCrl, revoked, kPublisher)) << "without a CRL nothing is known revoked";

    // The CRLs come with the build, so their own dates do not matter: one issued today still
    // judges a chain time-stamped years ago, and one past its next update is still applied.
    struct CrlCase {
        const char* name;
        Validity dates;
    };
    const CrlCase crls[] = {
        {"current", validNow()},
        {"issued before the time stamps", {"20191201000000Z", "20481201000000Z"}},
        {"past its next update", {"20210101000000Z", "20220101000000Z"}},
    };
    // Each set of dates gets a store of its own and judges four files: the revoked one, two sound
    // ones under the same root, of which one is time-stamped, and one whose intermediate publishes
    // no CRL. Checking only the revoked file would not show a CRL that refuses too much.
    for (const CrlCase& crl : crls) {
        SCOPED_TRACE(crl.name);
        const InstallerVerifier withCrl(lab().trustedRootsWithCrl(crl.dates).string());
        expectVerdict(verdict(withCrl, revoked, kPublisher), "certificate revoked");
        expectVerdict(verdict(withCrl, good, kPublisher), nullptr);
        expectVerdict(verdict(withCrl, stamped, kPublisher), nullptr);
        // The intermediate has no CRL in the store, so its certificates cannot be judged.
        expectVerdict(verdict(withCrl, viaIntermediate, kPublisher), "unable to get certificate CRL");
    }
}

// An expired signing certificate with a time stamp from the time it was valid is as good as a
// valid one; a time stamp that does not verify, or is not made as its standard asks, fails the
// signature.
TEST_F(AuthenticodeVerdicts, TimeStampsMoveTheMomentTheChainIsJudgedAt)
{
    struct StampCase {
        const char* name;
        const char* source;
        const char* rejectedFor; // nullptr: accepted
    };
    // Forged stamps stand beside a control made the same way, such as the versions edited back to
    // what they were or the signing time signed again as UTCTime. If a control fails, the forging
    // is broken and the refusals around it say little.
    const StampCase cases[] = {
        {"expired, RFC 3161 time stamp from its validity", "ts-rfc3161-good.signed", nullptr},
        {"expired, countersignature from its validity", "ts-legacy-good.signed", nullptr},
        {"valid, time stamped now", "ts-current.signed", nullptr},
        {"expired, no time stamp", "expired.signed", "certificate has expired"},
        {"expired, RFC 3161 time stamp taken now", "ts-rfc3161-late.signed", "certificate has expired"},
        {"RFC 3161 authority outside the trust store", "ts-rfc3161-rogue.signed",
         "time-stamping authority's certificate chain is not trusted"},
        {"countersigner outside the trust store", "ts-legacy-rogue.signed",
         "countersigner's certificate chain is not trusted"},
        {"RFC 3161 token for other data", "ts-rfc3161-badimprint.signed", "RFC 3161 time stamp does not verify"},
        {"countersignature over other data", "ts-legacy-badimprint.signed", "countersignature does not verify"},
        {"RFC 3161 token signed with SHA-1", "ts-rfc3161-sha1.signed", "weaker than SHA-256"},
        {"countersignature made with SHA-1", "ts-legacy-sha1.signed", "weaker than SHA-256"},
        {"countersigner without the time-stamping usage", "ts-legacy-noeku.signed", "unsuitable certificate purpose"},
        {"expired, marked for lifetime signing, time-stamped", "ts-lifetime.signed", "certificate has expired"},

        // The token's signed contentType attribute names TSTInfo.
        {"RFC 3161 token without a contentType attribute", "ts-rfc3161-nocontenttype.signed",
         "signed contentType attribute is not TSTInfo"},
        {"RFC 3161 token whose contentType attribute says data", "ts-rfc3161-datacontenttype.signed",
         "signed contentType attribute is not TSTInfo"},
        // The signature algorithm fits the authority's key and the digest.
        {"RFC 3161 token from an RSA authority", "ts-rfc3161-rsa.signed", nullptr},
        {"RFC 3161 token, signature algorithm the content type's OID", "ts-rfc3161-alg-contenttype.signed",
         "RFC 3161 time stamp's signature algorithm 1.2.840.113549.1.9.16.1.4 does not fit"},
        {"RFC 3161 token, id-ecPublicKey for an EC key, as Windows writes it", "ts-rfc3161-alg-ecpublickey.signed",
         nullptr},
        {"RFC 3161 token, ECDSA with SHA-384 over a SHA-256 digest", "ts-rfc3161-alg-ecdsasha384.signed",
         "RFC 3161 time stamp's signature algorithm"},
        {"RFC 3161 token, an RSA algorithm over an EC key", "ts-rfc3161-alg-rsaonec.signed",
         "RFC 3161 time stamp's signature algorithm"},
        {"RFC 3161 token, DSA over an RSA key", "ts-rfc3161-alg-rsa-dsa.signed",
         "RFC 3161 time stamp's signature algorithm 2.16.840.1.101.3.4.3.2 does not fit"},
        {"RFC 3161 token, sha256WithRSAEncryption for an RSA key", "ts-rfc3161-alg-rsa-sha256rsa.signed", nullptr},
        {"RFC 3161 token, sha512WithRSAEncryption over a SHA-256 digest", "ts-rfc3161-alg-rsa-sha512rsa.signed",
         "RFC 3161 time stamp's signature algorithm"},
        {"countersignature from an RSA authority", "ts-legacy-rsa.signed", nullptr},
        {"countersignature, an RSA algorithm over an EC key", "ts-legacy-alg-rsaonec.signed",
         "countersignature's signature algorithm 1.2.840.113549.1.1.11 does not fit"},
        {"countersignature, DSA over an RSA key", "ts-legacy-alg-rsa-dsa.signed",
         "countersignature's signature algorithm 2.16.840.1.101.3.4.3.2 does not fit"},
        // A token that names its authority names the certificate that signed it.
        {"RFC 3161 token that does not name its authority", "ts-rfc3161-unnamed.signed", nullptr},
        {"RFC 3161 token naming its authority's subject", "ts-rfc3161-tsa-subject.signed", nullptr},
        {"RFC 3161 token naming another authority", "ts-rfc3161-tsa-other.signed",
         "names another authority than the certificate that signed it"},
        {"RFC 3161 token naming its authority's subjectAltName", "ts-rfc3161-rsa-tsa-dns.signed", nullptr},
        {"RFC 3161 token naming a host its authority's certificate does not", "ts-rfc3161-rsa-tsa-otherdns.signed",
         "names another authority than the certificate that signed it"},
        // A countersignature's signing time from 1950 to 2049 is a UTCTime.
        {"expired, countersigned in 2025 as the server encodes it", "ts-legacy-2025.signed", nullptr},
        {"countersigned in 2025, signed again as UTCTime", "ts-legacy-utctime-2025.signed", nullptr},
        {"countersigned in 2025, signed again as GeneralizedTime", "ts-legacy-generalized-2025.signed",
         "signing time is a GeneralizedTime for a year from 1950 to 2049"},
        {"countersigned as GeneralizedTime in 2050, after the authority expired", "ts-legacy-generalized-2050.signed",
         "countersigner's certificate chain is not trusted: certificate has expired"},
        // The versions RFC 5652 fixes for a token, and PKCS #7 for a countersignature.
        {"RFC 3161 token, its versions edited back to what they were", "ts-rfc3161-version-unchanged.signed", nullptr},
        {"RFC 3161 token, SignedData version 1", "ts-rfc3161-version-signeddata1.signed",
         "time stamp's SignedData is not version 3"},
        {"RFC 3161 token, SignedData version 5", "ts-rfc3161-version-signeddata5.signed",
         "time stamp's SignedData is not version 3"},
        {"RFC 3161 token, SignedData version beyond 64 bits", "ts-rfc3161-version-signeddata-huge.signed",
         "time stamp's SignedData is not version 3"},
        {"RFC 3161 token, SignerInfo version 3 for a signer named by issuer and serial",
         "ts-rfc3161-version-signerinfo3.signed", "time stamp's SignerInfo is not version 1"},
        {"RFC 3161 token, SignerInfo version 5", "ts-rfc3161-version-signerinfo5.signed",
         "time stamp's SignerInfo is not version 1"},
        {"RFC 3161 token, SignerInfo version beyond 64 bits", "ts-rfc3161-version-signerinfo-huge.signed",
         "time stamp's SignerInfo is not version 1"},
        {"countersignature signed again, version 1 as it was", "ts-legacy-version-unchanged.signed", nullptr},
        {"countersignature, SignerInfo version 3", "ts-legacy-version-3.signed",
         "countersignature's SignerInfo is not version 1"},
        {"countersignature, SignerInfo version 0", "ts-legacy-version-0.signed",
         "countersignature's SignerInfo is not version 1"},
        {"countersignature, SignerInfo version beyond 64 bits", "ts-legacy-version-huge.signed",
         "countersignature's SignerInfo is not version 1"},
    };
    const InstallerVerifier verifier(lab().trustedRoots().string());
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reason = verdict(verifier, file(c.source), kPublisher);
        expectVerdict(reason, c.rejectedFor);
    }
}

// One chain passes every rule: a revoked certificate is refused whatever twins or expired copies
// the signature carries beside it, also when a time stamp moves the moment the chain is judged at.
TEST_F(AuthenticodeVerdicts, OneChainPassesEveryRule)
{
    const fs::path twin = file("twin.signed");
    const fs::path stamped = file("twin-stamped.signed");
    const fs::path leafTwin = file("leaftwin.signed");
    // The chain has a certificate from each of the two: the root issued the intermediate and the
    // intermediate issued the leaf. Checking the whole chain for revocation needs a CRL from both.
    const std::vector<std::string> issuers{"root", "twinca-current"};
    // Written before the two revocations, while the other store is written after them. Making both
    // stores at the end would leave no store in which nothing is revoked, and so no control.
    const InstallerVerifier clean(lab().trustStore("twins-clean", issuers).string());
    lab().revoke("twinca-current");
    lab().revoke("leaftwin-current");
    const InstallerVerifier revoked(lab().trustStore("twins-revoked", issuers).string());
    struct ChainCase {
        const char* name;
        // The rows refer to the paths and verifiers above instead of copying them, so the table is
        // good only while those locals live.
        const fs::path& file;
        const InstallerVerifier& verifier;
        const char* rejectedFor; // nullptr: accepted
    };
    const ChainCase cases[] = {
        {"twin intermediates, nothing revoked", twin, clean, nullptr},
        {"twin intermediates, nothing revoked, time-stamped", stamped, clean, nullptr},
        {"the current intermediate revoked, its expired twin beside it", twin, revoked, "certificate revoked"},
        {"the same, time-stamped while the current one was valid", stamped, revoked, "certificate revoked"},
        {"a signer with an expired twin, nothing revoked", leafTwin, clean, nullptr},
        {"the signer revoked, its expired twin beside it", leafTwin, revoked, "certificate revoked"},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectVerdict(verdict(c.verifier, c.file, kPublisher), c.rejectedFor);
    }
    // The command line's verifier, handed both twins, says the same of the revoked chain.
    lab().run("cat twinca-stale.crt twinca-current.crt > twins.pem");
    // A command that fails makes run() throw, so openssl's own verdict becomes the test's. The
    // clean store has to pass first; otherwise the failure expected from the second command might
    // have another cause than the revocation.
    EXPECT_NO_THROW(lab().run("openssl verify -crl_check_all -CAfile twins-clean.pem -untrusted twins.pem viatwin.crt"));
    EXPECT_THROW(lab().run("openssl verify -crl_check_all -CAfile twins-revoked.pem -untrusted twins.pem viatwin.crt"),
                 std::runtime_error);
}

// Every CA of the time-stamping authority's chain that lists usages must allow time stamping,
// as every CA of the signer's chain must allow code signing.
TEST_F(AuthenticodeVerdicts, TimeStampingChainsAllowTimeStamping)
{
    struct UsageCase {
        const char* name;
        const char* source;
        const char* rejectedFor; // nullptr: accepted
    };
    // For each kind of stamp, two intermediates restricted to another usage stand beside one made
    // for time stamping. The accepted one shows that having an intermediate above the authority is
    // not in itself the reason for a refusal.
    const UsageCase cases[] = {
        {"RFC 3161 authority under a serverAuth-only intermediate", "ts-rfc3161-viaserverauth.signed",
         "does not allow time stamping"},
        {"RFC 3161 authority under a codeSigning-only intermediate", "ts-rfc3161-viacodesigning.signed",
         "does not allow time stamping"},
        {"RFC 3161 authority under a time-stamping intermediate", "ts-rfc3161-viatimestamping.signed", nullptr},
        {"countersigner under a serverAuth-only intermediate", "ts-legacy-viaserverauth.signed",
         "does not allow time stamping"},
        {"countersigner under a codeSigning-only intermediate", "ts-legacy-viacodesigning.signed",
         "does not allow time stamping"},
        {"countersigner under a time-stamping intermediate", "ts-legacy-viatimestamping.signed", nullptr},
    };
    const InstallerVerifier verifier(lab().trustedRoots().string());
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectVerdict(verdict(verifier, file(c.source), kPublisher), c.rejectedFor);
    }
}

X509Ptr readCertificate(const fs::path& file)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "r"), &BIO_free);
    // Reading is skipped when the file could not be opened, so the one null check below covers a
    // missing file as well as one that holds no certificate.
    X509Ptr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    if (!certificate)
        throw std::runtime_error("cannot read " + file.string());
    return certificate;
}

// A signed kPe64 file again once `edit` has rewritten the DER of its signature's unauthenticated
// attribute `nid`, given the key in `keyFile` to sign with. The attribute is outside what the
// file's signer signs.
Bytes withAttributeEdited(const Bytes& file, int nid, const fs::path& keyFile,
                          const std::function<Bytes(const Bytes&, EVP_PKEY&)>& edit)
{
    const std::size_t table = get32(file, offsetsOf(kPe64).certEntry);
    const unsigned char* cursor = file.data() + table + 8;
    const Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(file.size() - table - 8)), &PKCS7_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_file(keyFile.c_str(), "r"), &BIO_free);
    KeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!p7 || !key)
        throw std::runtime_error("cannot read the fixture's signature or the authority's key");
    PKCS7_SIGNER_INFO& signer = *sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    // Looks among the attributes the signer does not sign and gives the first value, which still
    // belongs to the signer. A missing attribute stops here, so a recipe with the wrong kind of
    // stamp cannot go through unedited.
    const ASN1_TYPE* value = PKCS7_get_attribute(&signer, nid);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE)
        throw std::runtime_error("the fixture carries no such time stamp");
    // The string holds the complete element, tag and length included, which is the form the
    // decoders in the edits expect and the form the result must have again.
    const unsigned char* data = ASN1_STRING_get0_data(value->value.sequence);
    const Bytes edited = edit(Bytes(data, data + ASN1_STRING_length(value->value.sequence)), *key);
    ASN1_STRING* sequence = ASN1_STRING_new();
    ASN1_STRING_set(sequence, edited.data(), static_cast<int>(edited.size()));
    // From here on the old value is gone, so value and data must not be used any more; edited is a
    // copy of its own. The attribute also takes over the new string.
    PKCS7_add_attribute(&signer, nid, V_ASN1_SEQUENCE, sequence); // replaces the old value
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(p7.get(), &der);
    const Bytes encoded(der, der + length);
    OPENSSL_free(der);
    // Only the table is rebuilt. The signer's signed attributes and the image are as before, so
    // the file's own signature still holds and the verdict depends on the stamp.
    return withCertificateTable(Bytes(file.begin(), file.begin() + static_cast<long>(table)), kPe64, encoded);
}

// Signs a SignerInfo's attributes again with `key`, messageDigest set to `digest` when given.
void signAgain(PKCS7_SIGNER_INFO& signer, EVP_PKEY& key, const std::optional<Bytes>& digest = std::nullopt)
{
    // For a token whose TSTInfo was changed, the caller passes the new digest. For a
    // countersignature, and for a token with the same content, none is given: the digest attribute
    // is still right, and only the signature over the attributes has to be made again.
    if (digest) {
        ASN1_OCTET_STRING* messageDigest = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(messageDigest, digest->data(), static_cast<int>(digest->size()));
        PKCS7_add_signed_attribute(&signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, messageDigest);
    }
    EVP_PKEY_up_ref(&key);
    EVP_PKEY_free(signer.pkey);
    signer.pkey = &key;
    if (PKCS7_SIGNER_INFO_sign(&signer) != 1)
        throw std::runtime_error("cannot sign the time stamp's attributes again");
}

// A time-stamped file whose RFC 3161 token was edited (its SignerInfo by `edit`, its TSTInfo by
// `editInfo`) and signed again with the authority's key, as the authority itself could.
int rfc3161TokenNid()
{
    // An OID can be registered only once, so it is looked up first in case the library or earlier
    // code already knows it. The static keeps the number, so registration is not tried again on a
    // later call.
    static const int nid = [] {
        const int known = OBJ_txt2nid("1.3.6.1.4.1.311.3.3.1");
        return known != NID_undef ? known : OBJ_create("1.3.6.1.4.1.311.3.3.1", "msRfc3161Token", "RFC 3161 token");
    }();
    return nid;
}

Bytes withTokenResigned(const Bytes& file, const fs::path& authorityKey, const SignerEdit& edit,
                        const TstInfoEdit& editInfo)
{
    return withAttributeEdited(file, rfc3161TokenNid(), authorityKey, [&](const Bytes& der, EVP_PKEY& key) {
        const unsigned char* cursor = der.data();
        const Pkcs7Ptr token(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())), &PKCS7_free);
        if (!token)
            throw std::runtime_error("the fixture's RFC 3161 token does not parse");
        PKCS7_SIGNER_INFO& tokenSigner = *sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(token.get()), 0);
        std::optional<Bytes> digest;
        if (editInfo) {
            // Decodes a separate TSTInfo from the token's content. Changes to it do not reach the
            // token until it has been encoded and written back below.
            std::unique_ptr<TS_TST_INFO, decltype(&TS_TST_INFO_free)> info(PKCS7_to_TS_TST_INFO(token.get()),
                                                                           &TS_TST_INFO_free);
            // Finds the authority's certificate among those carried in the token. The stack is new
            // but the certificates in it belong to the token, hence the deleter that frees the
            // stack alone.
            std::unique_ptr<STACK_OF(X509), decltype(&freeCertificateStack)> signers(
                PKCS7_get0_signers(token.get(), nullptr, 0), &freeCertificateStack);
            if (!info || !signers || sk_X509_num(signers.get()) != 1)
                throw std::runtime_error("the fixture's RFC 3161 token has no TSTInfo or no authority");
            editInfo(*info, *sk_X509_value(signers.get(), 0));
            unsigned char* infoDer = nullptr;
            const int infoLength = i2d_TS_TST_INFO(info.get(), &infoDer);
            const Bytes encoded(infoDer, infoDer + std::max(infoLength, 0));
            OPENSSL_free(infoDer);
            ASN1_STRING_set(token->d.sign->contents->d.other->value.octet_string, encoded.data(),
                            static_cast<int>(encoded.size()));
            // The signer's messageDigest is taken over the TSTInfo's own bytes, without the header
            // of the OCTET STRING around them, and in the token's own digest algorithm, which is
            // not SHA-256 in each profile. Left as it was, it would make the token fail as altered
            // content.
            digest = digestOf(EVP_get_digestbyobj(tokenSigner.digest_alg->algorithm), encoded);
        }
        // Comes after the TSTInfo has been replaced and before the signing, so an edit of the
        // attributes is covered by the new signature.
        if (edit)
            edit(tokenSigner);
        signAgain(tokenSigner, key, digest);
        unsigned char* tokenDer = nullptr;
        const int tokenLength = i2d_PKCS7(token.get(), &tokenDer);
        // A failed encoding gives a negative length, which would make a range running backwards;
        // taken as 0 it gives an empty value instead.
        const Bytes encoded(tokenDer, tokenDer + std::max(tokenLength, 0));
        OPENSSL_free(tokenDer);
        return encoded;
    });
}

Bytes withTokenVersions(const Bytes& file, const fs::path& authorityKey, const char* signedData, const char* signerInfo)
{
    // Unlike its neighbours this does not sign again. Both version numbers lie outside the signed
    // attributes and the content, so the old signature still verifies and only a check of the
    // versions themselves can object.
    return withAttributeEdited(file, rfc3161TokenNid(), authorityKey, [&](const Bytes& der, EVP_PKEY&) {
        const unsigned char* cursor = der.data();
        const Pkcs7Ptr token(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())), &PKCS7_free);
        // The signed form is one of several a PKCS#7 structure can have, and d.sign means
        // something only for this one, so the type is checked before the version is reached
        // through it.
        if (!token || !PKCS7_type_is_signed(token.get()))
            throw std::runtime_error("the fixture's RFC 3161 token does not parse");
        if (signedData != nullptr)
            setInteger(*token->d.sign->version, signedData);
        if (signerInfo != nullptr)
            setInteger(*sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(token.get()), 0)->version, signerInfo);
        unsigned char* tokenDer = nullptr;
        const int tokenLength = i2d_PKCS7(token.get(), &tokenDer);
        const Bytes encoded(tokenDer, tokenDer + std::max(tokenLength, 0));
        OPENSSL_free(tokenDer);
        return encoded;
    });
}

// A file countersigned the older way whose countersignature was edited and signed again with the
// countersigner's key. Its messageDigest, over the file's own signature, stays as it was.
Bytes withCountersignatureResigned(const Bytes& file, const fs::path& authorityKey, const SignerEdit& edit)
{
    // The attribute holds a bare SignerInfo and not a whole PKCS#7 structure, so it has a decoder
    // and an encoder of its own. It has no content or certificates beside it to be edited.
    return withAttributeEdited(file, NID_pkcs9_countersignature, authorityKey, [&](const Bytes& der, EVP_PKEY& key) {
        const unsigned char* cursor = der.data();
        const std::unique_ptr<PKCS7_SIGNER_INFO, decltype(&PKCS7_SIGNER_INFO_free)> counter(
            d2i_PKCS7_SIGNER_INFO(nullptr, &cursor, static_cast<long>(der.size())), &PKCS7_SIGNER_INFO_free);
        if (!counter)
            throw std::runtime_error("the fixture's countersignature does not parse");
        edit(*counter);
        signAgain(*counter, key);
        unsigned char* counterDer = nullptr;
        const int counterLength = i2d_PKCS7_SIGNER_INFO(counter.get(), &counterDer);
        const Bytes encoded(counterDer, counterDer + std::max(counterLength, 0));
        OPENSSL_free(counterDer);
        return encoded;
    });
}

// Replaces the token's signing-certificate list by one naming `first`, then `others`, by their
// `hash`; no `first` at all makes the list empty.
std::function<void(PKCS7_SIGNER_INFO&)> signingCertificates(X509* first, std::vector<X509*> others,
                                                            const EVP_MD* hash = EVP_sha256())
{
    // The edit keeps plain pointers to the certificates, so their owner must live until the edit
    // has run; the test holds them for its whole length.
    return [first, others, hash](PKCS7_SIGNER_INFO& tokenSigner) {
        if (first == nullptr) { // SigningCertificateV2 ::= SEQUENCE { certs SEQUENCE OF ESSCertIDv2 }
            static const unsigned char empty[] = {0x30, 0x02, 0x30, 0x00};
            ASN1_STRING* sequence = ASN1_STRING_new();
            ASN1_STRING_set(sequence, empty, sizeof empty);
            PKCS7_add_signed_attribute(&tokenSigner, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, sequence);
            return;
        }
        // Borrows the other certificates for the length of the call, which is why the stack is
        // freed without them. It may hold the first certificate again, as the case with a repeated
        // authority asks.
        std::unique_ptr<STACK_OF(X509), decltype(&freeCertificateStack)> rest(sk_X509_new_null(), &freeCertificateStack);
        for (X509* other : others)
            sk_X509_push(rest.get(), other);
        // The first certificate is handed over apart from the rest because it becomes the first
        // entry, the one that has to name the authority. The final 1 adds its issuer and serial
        // number to the hash.
        std::unique_ptr<ESS_SIGNING_CERT_V2, decltype(&ESS_SIGNING_CERT_V2_free)> list(
            OSSL_ESS_signing_cert_v2_new_init(hash, first, rest.get(), 1), &ESS_SIGNING_CERT_V2_free);
        unsigned char* der = nullptr;
        const int length = i2d_ESS_SIGNING_CERT_V2(list.get(), &der);
        ASN1_STRING* sequence = ASN1_STRING_new();
        ASN1_STRING_set(sequence, der, length);
        OPENSSL_free(der);
        PKCS7_add_signed_attribute(&tokenSigner, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, sequence);
    };
}

// Replaces the token's v2 signing-certificate list by a v1 list, SHA-1 by definition, naming `first`.
SignerEdit signingCertificatesV1(X509* first)
{
    return [first](PKCS7_SIGNER_INFO& tokenSigner) {
        // The v2 list has to go, or the token would carry both lists and the verdict could rest on
        // the v2 one, which is sound.
        withoutSignedAttribute(NID_id_smime_aa_signingCertificateV2)(tokenSigner);
        std::unique_ptr<ESS_SIGNING_CERT, decltype(&ESS_SIGNING_CERT_free)> list(
            OSSL_ESS_signing_cert_new_init(first, nullptr, 1), &ESS_SIGNING_CERT_free);
        unsigned char* der = nullptr;
        // A list that could not be made is given the length -1, so the check below catches both
        // ways of failing before the bytes are used.
        const int length = list ? i2d_ESS_SIGNING_CERT(list.get(), &der) : -1;
        if (length <= 0)
            throw std::runtime_error("cannot encode a v1 signing-certificate list");
        ASN1_STRING* sequence = ASN1_STRING_new();
        ASN1_STRING_set(sequence, der, length);
        OPENSSL_free(der);
        PKCS7_add_signed_attribute(&tokenSigner, NID_id_smime_aa_signingCertificate, V_ASN1_SEQUENCE, sequence);
    };
}

// The time stamp's signing-certificate list as the standard words it: the first entry names the
// authority's certificate; later ones may repeat it or name others of its chain. A v1 list names
// by SHA-1, as its standard fixes; a v2 list by a hash of SHA-256 or stronger.
TEST_F(AuthenticodeVerdicts, SigningCertificateListsAreJudgedByTheirFirstEntry)
{
    const Bytes stamped = readAll(file("ts-rfc3161-good.signed"));
    // No fixture used in this test has this root in its signature, so nothing else would have made
    // its certificate file.
    ensureCertificate(lab(), "otherroot");
    const X509Ptr authority = readCertificate(lab().path("tsa.crt"));
    const X509Ptr root = readCertificate(lab().path("root.crt"));
    const X509Ptr stranger = readCertificate(lab().path("otherroot.crt"));
    const fs::path key = lab().path("tsa.key");
    struct ListCase {
        const char* name;
        // The files are made in the loop below, under the trace that names the case, so an
        // exception while forging one is reported with its name.
        std::function<fs::path()> make;
        const char* rejectedFor; // nullptr: accepted
    };
    const auto resigned = [&](const char* name, const std::function<void(PKCS7_SIGNER_INFO&)>& edit) {
        // The name and the edit are copied, as they are parameters that are gone by the time the
        // inner function runs. The stamped file and the key are locals of the test and may be
        // referred to.
        return [&, name, edit] {
            const fs::path path = lab().path(std::string("ess-") + name + ".exe");
            writeAll(path, withTokenResigned(stamped, key, edit));
            return path;
        };
    };
    const auto served = [this](const char* name) { return [this, name] { return file(name); }; };
    const ListCase cases[] = {
        {"[authority] from the server", served("ts-rfc3161-good.signed"), nullptr},
        {"[authority, root] from the server", served("ts-rfc3161-chainess.signed"), nullptr},
        {"[authority, authority, root] from the server", served("ts-rfc3161-dupess.signed"), nullptr},
        {"signed again unchanged", resigned("unchanged", [](PKCS7_SIGNER_INFO&) {}), nullptr},
        {"[authority, authority, root] signed again",
         resigned("duplicate", signingCertificates(authority.get(), {authority.get(), root.get()})), nullptr},
        {"[root, authority]", resigned("rootfirst", signingCertificates(root.get(), {authority.get()})),
         "does not name the authority's certificate first"},
        {"[authority, a stranger]", resigned("stranger", signingCertificates(authority.get(), {stranger.get()})),
         "names a certificate outside the authority's chain"},
        {"an empty list", resigned("empty", signingCertificates(nullptr, {})), "signing-certificate list is empty"},
        {"[authority] named by MD5", resigned("md5", signingCertificates(authority.get(), {}, EVP_md5())),
         "by a hash weaker than SHA-256"},
        {"[authority] named by SHA-512", resigned("sha512", signingCertificates(authority.get(), {}, EVP_sha512())),
         nullptr},
        {"[authority] named by SHA-1 in a v2 list", resigned("sha1", signingCertificates(authority.get(), {}, EVP_sha1())),
         "by a hash weaker than SHA-256"},
        {"[authority] in a v1 list, SHA-1 by its standard", resigned("v1", signingCertificatesV1(authority.get())),
         nullptr},
        {"[root] in a v1 list", resigned("v1root", signingCertificatesV1(root.get())),
         "does not name the authority's certificate first"},
        {"no signing-certificate attribute", resigned("none", [](PKCS7_SIGNER_INFO& tokenSigner) {
             const int at = X509at_get_attr_by_NID(tokenSigner.auth_attr, NID_id_smime_aa_signingCertificateV2, -1);
             X509_ATTRIBUTE_free(X509at_delete_attr(tokenSigner.auth_attr, at));
         }),
         "does not name its authority's certificate"},
    };
    const InstallerVerifier verifier(lab().trustedRoots().string());
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectVerdict(verdict(verifier, c.make(), kPublisher), c.rejectedFor);
    }
}

TEST_F(AuthenticodeVerdicts, KeyPinsNarrowTheSignersDownToTheirKeys)
{
    const fs::path rsaSigned = file("pe64.signed");
    const fs::path ecdsaSigned = file("ecdsa.signed");
    const std::string rsaPin = lab().keyPin("good");
    const std::string ecdsaPin = lab().keyPin("ecdsa");
    // Two equal pins would make the rows that accept one signer and refuse the other mean nothing.
    ASSERT_NE(rsaPin, ecdsaPin);
    // Pins may be typed in capitals. Only this copy is changed, so the row using it shows that
    // letter case does not matter when pins are compared.
    std::string upperCase = ecdsaPin;
    std::transform(upperCase.begin(), upperCase.end(), upperCase.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    struct PinCase {
        const char* name;
        std::string pins;
        bool rsaAccepted;
        bool ecdsaAccepted;
    };
    // Both files are judged for each list of pins, with the same publisher and the same roots, so
    // the pins alone decide. The third row puts a well-formed pin that fits neither signer in
    // front, and blanks and an extra semicolon around.
    const PinCase cases[] = {
        {"no pins", "", true, true},
        {"the RSA key", rsaPin, true, false},
        {"one of several, with blanks and upper case", " " + std::string(64, 'a') + " ; " + upperCase + ";", false,
         true},
        {"both keys, rolled over", rsaPin + ";" + ecdsaPin, true, true},
        {"neither key", std::string(64, '0'), false, false},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        const InstallerVerifier verifier(lab().trustedRoots().string(), {.keyPins = mixtrel::updater::parseKeyPins(c.pins)});
        const auto rsa = verdict(verifier, rsaSigned, kPublisher);
        const auto ecdsa = verdict(verifier, ecdsaSigned, kPublisher);
        // An empty verdict means accepted, hence the negation before the comparison.
        EXPECT_EQ(!rsa, c.rsaAccepted) << rsa.value_or("accepted");
        EXPECT_EQ(!ecdsa, c.ecdsaAccepted) << ecdsa.value_or("accepted");
        for (const auto& reason : {rsa, ecdsa}) {
            if (reason) {
                EXPECT_NE(reason->find("is not one of the pinned keys"), std::string::npos) << *reason;
            }
        }
    }
    // A mistyped pin has to be reported when the setting is read. Dropping it quietly could leave
    // an empty list, which the first row above shows to mean that any key will do.
    for (const char* malformed : {"abc", "0123", "zz", "sha256:00"}) {
        SCOPED_TRACE(malformed);
        EXPECT_THROW(mixtrel::updater::parseKeyPins(malformed), VerificationError);
    }
    // Pins handed straight to the verifier do not pass through parseKeyPins(), so its constructor
    // has to check them too.
    EXPECT_THROW(InstallerVerifier(lab().trustedRoots().string(), {.keyPins = {"not a pin"}}), VerificationError);
}

TEST_F(AuthenticodeVerdicts, OlderOrUnversionedInstallersAreRefused)
{
    struct VersionCase {
        const char* name;
        const char* source;
        const char* rejectedFor; // nullptr: accepted
    };
    const VersionCase cases[] = {
        {"one build newer", "v1.0.0.3.signed", nullptr},
        {"a minor version newer", "v1.1.0.0.signed", nullptr},
        {"a major version newer", "v2.0.0.0.signed", nullptr},
        {"the same version", "v1.0.0.2.signed", "version 1.0.0.2 is not newer than 1.0.0.2"},
        {"one build older", "v1.0.0.1.signed", "version 1.0.0.1 is not newer than 1.0.0.2"},
        {"an older major version", "v0.9.9.9.signed", "version 0.9.9.9 is not newer"},
        {"no version resource", "pe64.signed", "carries no version resource"},
        {"a version resource without its fixed part", "vbroken.signed", "no VS_FIXEDFILEINFO"},
    };
    const InstallerVerifier verifier(lab().trustedRoots().string(), {.newerThan = kProgramVersion});
    const InstallerVerifier withoutFloor(lab().trustedRoots().string());
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reason = verdict(verifier, file(c.source), kPublisher);
        expectVerdict(reason, c.rejectedFor);
        // Each file must also pass without a floor, old or unversioned as it may be. That pins the
        // refusal on the version and shows that a missing version matters only when a floor is
        // set.
        EXPECT_FALSE(verdict(withoutFloor, file(c.source), kPublisher)) << "the signature itself is fine";
    }
}

// Judged on the open descriptor: a pipe with no writer, a device or a folder is refused at once
// instead of being waited on or read for ever.
TEST_F(AuthenticodeVerdicts, OnlyRegularFilesAreRead)
{
    const InstallerVerifier verifier(lab().trustedRoots().string());
    const fs::path pipe = lab().path("installer-pipe.exe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // A pipe would block its reader and /dev/zero has no end, so each would cost time in its own
    // way; the empty name gives the lab's folder itself.
    for (const fs::path& path : {pipe, fs::path("/dev/zero"), lab().path("")}) {
        SCOPED_TRACE(path.string());
        const auto start = std::chrono::steady_clock::now();
        const auto reason = verdict(verifier, path, kPublisher);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        ASSERT_TRUE(reason) << "accepted";
        EXPECT_NE(reason->find("not a regular file"), std::string::npos) << *reason;
    }
}

TEST_F(AuthenticodeVerdicts, MissingFileIsRejected)
{
    const InstallerVerifier verifier(lab().trustedRoots().string());
    const auto reason = verdict(verifier, lab().path("no-such-installer.exe"), kPublisher);
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("cannot read"), std::string::npos) << *reason;
}

// Signatures the key holder made, but for other content or not alone.
TEST_F(AuthenticodeVerdicts, ReSignedSignaturesAreCheckedForWhatTheyCover)
{
    using Edit = std::function<void(PKCS7&, PKCS7_SIGNER_INFO&, EVP_PKEY&)>;
    struct ReSignCase {
        const char* name;
        Edit edit;
        const char* rejectedFor; // nullptr: accepted
    };
    const InstallerVerifier verifier(lab().trustedRoots().string());
    const Bytes original = readAll(file("pe64.signed"));
    // Complete elements with tag and length, because withDigestInfo() inserts them as they stand
    // and find() needs a pattern long enough to be met only where the OID is.
    const Bytes sha1Oid{0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
    const Bytes sha512Oid{0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
    const Bytes peImageOid{0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F};

    const std::vector<ReSignCase> cases = {
        {"signed again unchanged", [](PKCS7&, PKCS7_SIGNER_INFO&, EVP_PKEY&) {}, nullptr},
        {"image digest made again in SHA-512",
         [&](PKCS7& p7, PKCS7_SIGNER_INFO&, EVP_PKEY&) {
             // Only the image digest moves to SHA-512, while the signer goes on using SHA-256. The
             // two are chosen independently, so the file must still be accepted.
             setSignedContent(p7, withDigestInfo(signedContent(p7), sha512Oid,
                                                 imageDigest(original, kPe64, EVP_sha512())));
         },
         nullptr},
        {"image digest made again in SHA-1",
         [&](PKCS7& p7, PKCS7_SIGNER_INFO&, EVP_PKEY&) {
             setSignedContent(p7, withDigestInfo(signedContent(p7), sha1Oid,
                                                 imageDigest(original, kPe64, EVP_sha1())));
         },
         "image digest algorithm is weaker"},
        {"signer's digest SHA-1 while SHA-256 is announced",
         [](PKCS7&, PKCS7_SIGNER_INFO& signer, EVP_PKEY&) {
             // The list of digests at the top of the SignedData still says SHA-256, so looking at
             // that list alone would miss this. signAttributes() fills in a SHA-256 messageDigest
             // here too, which does not fit either; the expected reason names the weak algorithm
             // and not that mismatch.
             X509_ALGOR_set0(signer.digest_alg, OBJ_nid2obj(NID_sha1), V_ASN1_NULL, nullptr);
         },
         "signer's digest algorithm is weaker"},
        {"content describes a cabinet file",
         [&](PKCS7& p7, PKCS7_SIGNER_INFO&, EVP_PKEY&) {
             Bytes content = signedContent(p7);
             // Overwrites the last byte of the OID and so turns it into its neighbour. The length
             // stays the same, so no DER header around it has to change.
             content.at(find(content, peImageOid) + peImageOid.size() - 1) = 0x19;  // ...311.2.1.25
             setSignedContent(p7, content);
         },
         "not a PE image"},
        {"contentType attribute says data",
         [](PKCS7&, PKCS7_SIGNER_INFO& signer, EVP_PKEY&) {
             PKCS7_add_signed_attribute(&signer, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
         },
         "signed contentType attribute"},
        {"contentType attribute missing",
         [](PKCS7&, PKCS7_SIGNER_INFO& signer, EVP_PKEY&) {
             const int index = X509at_get_attr_by_NID(signer.auth_attr, NID_pkcs9_contentType, -1);
             X509_ATTRIBUTE_free(X509at_delete_attr(signer.auth_attr, index));
         },
         "signed contentType attribute"},
        {"signature algorithm sha256WithRSAEncryption for the RSA key",
         [](PKCS7&, PKCS7_SIGNER_INFO& signer, EVP_PKEY&) { signatureAlgorithm(NID_sha256WithRSAEncryption)(signer); },
         nullptr},
        {"signature algorithm DSA with SHA-256 over the RSA key",
         [](PKCS7&, PKCS7_SIGNER_INFO& signer, EVP_PKEY&) { signatureAlgorithm(NID_dsa_with_SHA256)(signer); },
         "signer's signature algorithm 2.16.840.1.101.3.4.3.2 does not fit"},
        {"signature algorithm the content type's OID",
         [](PKCS7&, PKCS7_SIGNER_INFO& signer, EVP_PKEY&) {
             X509_ALGOR_set0(signer.digest_enc_alg, OBJ_txt2obj("1.3.6.1.4.1.311.2.1.4", 1), V_ASN1_UNDEF, nullptr);
         },
         "signer's signature algorithm 1.3.6.1.4.1.311.2.1.4 does not fit"},
        {"content of a certificate trust list",
         [](PKCS7& p7, PKCS7_SIGNER_INFO&, EVP_PKEY&) {
             // The structure owns its type object, so the old one is freed before it is replaced.
             // The new OID is none of PKCS#7's own content types, so the value is still encoded
             // from d.other as before.
             ASN1_OBJECT_free(p7.d.sign->contents->type);
             p7.d.sign->contents->type = OBJ_txt2obj("1.3.6.1.4.1.311.10.1", 1);
         },
         "signed content is not SpcIndirectDataContent"},
        // The versions, which nobody signs: SignedData 1 as Authenticode writes it or 3 as CMS
        // libraries do; SignerInfo 1.
        {"SignedData version 3", [](PKCS7& p7, PKCS7_SIGNER_INFO&, EVP_PKEY&) { setInteger(*p7.d.sign->version, "03"); },
         nullptr},
        {"SignedData version 2", [](PKCS7& p7, PKCS7_SIGNER_INFO&, EVP_PKEY&) { setInteger(*p7.d.sign->version, "02"); },
         "SignedData is neither version 1 nor version 3"},
        {"SignedData version 5", [](PKCS7& p7, PKCS7_SIGNER_INFO&, EVP_PKEY&) { setInteger(*p7.d.sign->version, "05"); },
         "SignedData is neither version 1 nor version 3"},
        {"SignedData version beyond 64 bits",
         [](PKCS7& p7, PKCS7_SIGNER_INFO&, EVP_PKEY&) { setInteger(*p7.d.sign->version, kBeyond64Bits); },
         "SignedData is neither version 1 nor version 3"},
        {"SignerInfo version 3", [](PKCS7&, PKCS7_SIGNER_INFO& signer, EVP_PKEY&) { signerVersion("03")(signer); },
         "signature's SignerInfo is not version 1"},
        {"SignerInfo version beyond 64 bits",
         [](PKCS7&, PKCS7_SIGNER_INFO& signer, EVP_PKEY&) { signerVersion(kBeyond64Bits)(signer); },
         "signature's SignerInfo is not version 1"},
        {"a second signer",
         [](PKCS7& p7, PKCS7_SIGNER_INFO& first, EVP_PKEY& key) {
             // Uses the certificate and key of the first signer, so there is nothing wrong with
             // the second except that it is there.
             PKCS7_SIGNER_INFO* second = PKCS7_add_signature(&p7, sk_X509_value(p7.d.sign->cert, 0), &key, EVP_sha256());
             ASSERT_NE(second, nullptr);
             // Copies the first signer's attributes, the contentType among them, and then signs
             // them for this one. Both signers are then valid, and a verifier that checked
             // signatures without counting them would be content.
             PKCS7_set_signed_attributes(second, first.auth_attr);
             signAttributes(p7, *second, key);
         },
         "exactly one signer"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ReSignCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path file = lab().path("resigned" + std::to_string(i) + ".exe");
        // The key has to belong to the certificate in "pe64.signed"; the unchanged first row
        // proves that it does. Each case gets its own file, made from the same original.
        writeAll(file, resigned(original, kPe64, lab().path("signer.key"), c.edit));
        const auto reason = verdict(verifier, file, kPublisher);
        expectVerdict(reason, c.rejectedFor);
    }
}

// Where osslsigncode has an opinion (it ignores the publisher), it must share ours.
TEST_F(AuthenticodeVerdicts, AgreesWithOsslsigncode)
{
    const InstallerVerifier verifier(lab().trustedRoots().string());
    const PeOffsets at = offsetsOf(kPe64);
    struct CrossCase {
        const char* name;
        const char* source;
        std::function<void(Bytes&)> change;
        bool accepted;
    };
    const std::vector<CrossCase> cases = {
        {"signed PE32+", "pe64.signed", {}, true},
        {"signed PE32", "pe32.signed", {}, true},
        {"tiny signed PE32+", "tiny64.signed", {}, true},
        {"through an intermediate", "intermediate.signed", {}, true},
        {"flipped CheckSum byte", "pe64.signed", flipAt(at.checkSum), true},
        {"flipped body byte", "pe64.signed", flipAt(kBody + 9), false},
        {"flipped COFF byte", "pe64.signed", flipAt(at.coff + 5), false},
        {"data appended", "pe64.signed", [](Bytes& b) { b.insert(b.end(), 8, 0); }, false},
        {"self-signed signer", "selfsigned.signed", {}, false},
        {"untrusted CA", "untrusted.signed", {}, false},
        {"impostor root", "impostor.signed", {}, false},
        {"intermediate missing", "nointermediate.signed", {}, false},
        {"RFC 3161 token from an RSA authority", "ts-rfc3161-rsa.signed", {}, true},
        {"countersignature from an RSA authority", "ts-legacy-rsa.signed", {}, true},
        {"RFC 3161 token, DSA over an RSA key", "ts-rfc3161-alg-rsa-dsa.signed", {}, false},
        {"countersignature, DSA over an RSA key", "ts-legacy-alg-rsa-dsa.signed", {}, false},
        {"RFC 3161 token without a contentType attribute", "ts-rfc3161-nocontenttype.signed", {}, false},
        {"countersigned in 2025", "ts-legacy-2025.signed", {}, true},
        {"countersigned in 2025, signing time as GeneralizedTime", "ts-legacy-generalized-2025.signed", {}, false},
        {"RFC 3161 token, its versions edited back to what they were", "ts-rfc3161-version-unchanged.signed", {}, true},
        {"RFC 3161 token, SignedData version beyond 64 bits", "ts-rfc3161-version-signeddata-huge.signed", {}, false},
        {"RFC 3161 token, SignerInfo version beyond 64 bits", "ts-rfc3161-version-signerinfo-huge.signed", {}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const CrossCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path file = variant(c.source, "ossl" + std::to_string(i), c.change);
        const bool oursAccepts = !verdict(verifier, file, kPublisher);
        // Two separate checks against one expected answer, so a failure tells which of the two
        // verifiers departed from it. For osslsigncode an exit status of 0 counts as accepted.
        EXPECT_EQ(oursAccepts, c.accepted);
        EXPECT_EQ(lab().osslsigncodeVerify(file) == 0, c.accepted) << "osslsigncode disagrees";
    }
}

// ---------------------------------------------------------------------------
// The signature's size: bounded before anything is decoded

// The DER header of an element with this tag and content length, any length.
Bytes derHeader(unsigned char tag, std::size_t length)
{
    // Handles lengths that derSequence() cannot, as the bombs run to many megabytes. It writes the
    // fewest length bytes possible: 300 gives 82 01 2C behind the tag, and 16 MiB gives 84 01 00
    // 00 00.
    Bytes header{tag};
    if (length < 0x80) {
        header.push_back(static_cast<unsigned char>(length));
        return header;
    }
    Bytes digits;
    // Takes off the lowest byte each time and puts it in front, so the digits come out big-endian.
    // Length 0 has already left through the short form, so there is at least one digit.
    for (std::size_t rest = length; rest > 0; rest >>= 8)
        digits.insert(digits.begin(), static_cast<unsigned char>(rest & 0xFF));
    header.push_back(static_cast<unsigned char>(0x80 | digits.size()));
    header.insert(header.end(), digits.begin(), digits.end());
    return header;
}

// A PKCS#7 SignedData, signed by nobody, whose one SignerInfo carries an unauthenticated
// attribute of empty OCTET STRINGs: two bytes each in the file, far more each in a decoder's
// memory.
class SignatureBomb {
public:
    // Works out the lengths without building anything. A header's size depends on the length of
    // what it encloses, so the layers are gone through from the inside out. With one empty string
    // the innermost set holds 2 bytes and takes 4 with its header, and those 4 are what the next
    // layer encloses.
    explicit SignatureBomb(std::size_t count)
        : count_(count)
        , lengths_(kLayers.size())
    {
        std::size_t inner = 2 * count;
        for (std::size_t i = kLayers.size(); i-- > 0;) {
            lengths_[i] = kLayers[i].before.size() + inner;
            inner = derHeader(kLayers[i].tag, lengths_[i]).size() + lengths_[i];
        }
        size_ = inner;
    }

    // Known from the constructor, so bombedPe() can try out many counts without writing megabytes
    // each time.
    std::size_t size() const { return size_; }

    Bytes der() const
    {
        Bytes der;
        der.reserve(size_);
        // Written from the outside in, the opposite way to the constructor. Since each header
        // already states its full length, nothing has to be closed or filled in afterwards.
        for (std::size_t i = 0; i < kLayers.size(); ++i) {
            const Bytes header = derHeader(kLayers[i].tag, lengths_[i]);
            der.insert(der.end(), header.begin(), header.end());
            der.insert(der.end(), kLayers[i].before.begin(), kLayers[i].before.end());
        }
        for (std::size_t i = 0; i < count_; ++i)
            der.insert(der.end(), {0x04, 0x00});
        return der;
    }

private:
    struct Layer {
        unsigned char tag;
        Bytes before; // the elements ahead of the next layer inside this one
    };
    // Listed from the outside in; each layer's content is its own elements followed by the next
    // layer, and the last one holds the empty strings. The structure has to satisfy the PKCS#7
    // decoder, so that a bomb within the bound is really decoded and costs the memory that is to
    // be measured.
    static inline const std::vector<Layer> kLayers = {
        {0x30, {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}}, // ContentInfo, signedData
        {0xA0, {}},
        {0x30, {0x02, 0x01, 0x01, 0x31, 0x00, 0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07,
                0x01}}, // SignedData: version, no digests, content data
        {0x31, {}}, // signerInfos
        {0x30, {0x02, 0x01, 0x01, 0x30, 0x05, 0x30, 0x00, 0x02, 0x01, 0x01, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48,
                0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01,
                0x01, 0x01, 0x04, 0x00}}, // SignerInfo up to an empty encryptedDigest
        {0xA1, {}}, // unauthenticatedAttributes
        {0x30, {0x06, 0x09, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8D, 0x1F, 0x01}}, // Attribute 1.3.6.1.4.1.99999.1
        {0x31, {}}, // its values
    };
    std::size_t count_;
    // The content length of each layer in the order of kLayers, header left out; the header is
    // made from it again when writing.
    std::vector<std::size_t> lengths_;
    std::size_t size_ = 0;
};

// A PE whose certificate table, `tableSize` bytes (a multiple of 8), holds a signature bomb.
Bytes bombedPe(std::size_t tableSize)
{
    const auto tableFor = [](std::size_t count) { return (8 + SignatureBomb(count).size() + 7) / 8 * 8; };
    // A first guess, with two bytes for each string and the headers taken to be as long as in an
    // empty bomb. The table must be at least as large as one with no strings in it, or the
    // unsigned subtraction would wrap round.
    std::size_t count = (tableSize - tableFor(0)) / 2;
    while (tableFor(count) > tableSize) // the headers grow a little with the count
        --count;
    // Goes on to the largest count that still fits. Up to four counts round to the same table
    // size, since each string adds two bytes and tables grow by eight.
    while (tableFor(count + 1) <= tableSize)
        ++count;
    // Says so when the size cannot be met exactly, because the case at the bound means something
    // only if the table is exactly that large.
    if (tableFor(count) != tableSize)
        throw std::runtime_error("no bomb fills a table of " + std::to_string(tableSize) + " bytes");
    return withCertificateTable(makePe(kPe64), kPe64, SignatureBomb(count).der());
}

// A signed file whose signature carries an unauthenticated attribute of padding, chosen so that
// its certificate table is exactly `tableSize` bytes. Unauthenticated attributes are outside
// what the signer signs, so the signature stays valid.
Bytes withTableOfSize(const Bytes& file, std::size_t tableSize)
{
    const std::size_t table = get32(file, offsetsOf(kPe64).certEntry);
    // Registered once for the process, as an OID cannot be created a second time.
    static const int paddingNid = OBJ_create("1.3.6.1.4.1.99999.2", "mixtrelTestPadding", "mixtrel test padding");
    // Starts with the bytes that are missing and corrects itself. If the table has 2000 bytes and
    // 10000 are wanted, the first padding is 8000; should its headers bring the table to 10024,
    // the next round tries 7976. The size asked for must not be below the present one, and the
    // number of rounds is limited in case rounding keeps missing it.
    for (std::size_t padding = tableSize - (file.size() - table), round = 0; round < 20; ++round) {
        const unsigned char* cursor = file.data() + table + 8;
        // Decoded afresh in each round, so the padding of the round before is not still there when
        // the new one is added.
        const Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(file.size() - table - 8)), &PKCS7_free);
        if (!p7)
            throw std::runtime_error("the fixture's signature does not parse");
        ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
        const Bytes zeros(padding, 0);
        ASN1_OCTET_STRING_set(value, zeros.data(), static_cast<int>(zeros.size()));
        PKCS7_add_attribute(sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0), paddingNid,
                            V_ASN1_OCTET_STRING, value);
        unsigned char* der = nullptr;
        const int length = i2d_PKCS7(p7.get(), &der);
        const Bytes encoded(der, der + length);
        OPENSSL_free(der);
        const Bytes padded = withCertificateTable(Bytes(file.begin(), file.begin() + static_cast<long>(table)), kPe64,
                                                  encoded);
        const std::size_t size = padded.size() - table;
        if (size == tableSize)
            return padded;
        // Unsigned values, so the difference is taken in whichever direction is positive and then
        // added or subtracted.
        padding = size < tableSize ? padding + (tableSize - size) : padding - (size - tableSize);
    }
    throw std::runtime_error("no padding gives a table of " + std::to_string(tableSize) + " bytes");
}

// The field is given with its colon, so that what follows starts at the number. stoul skips the
// blanks in front of it and stops at the unit behind it.
std::size_t statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field))
            return std::stoul(line.substr(std::string_view(field).size()));
    throw std::runtime_error(std::string("no ") + field + " in /proc/self/status");
}

// How far the process's resident memory rose above where it stood while `work` ran, in bytes:
// the kernel's high-water mark, reset first.
std::size_t peakMemoryOf(const std::function<void()>& work)
{
    // Writing 5 sets the kernel's high-water mark back to the present resident size. The stream is
    // a temporary, so it is flushed and closed at the end of this statement, before anything is
    // measured.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = statusKilobytes("VmRSS:");
    work();
    const std::size_t peak = statusKilobytes("VmHWM:");
    // Should the peak not lie above the starting point, the answer is 0; the unsigned subtraction
    // would otherwise wrap round to a huge number. The figures are in units of 1024 bytes.
    return peak > before ? (peak - before) * 1024 : 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false; // the sanitizer's own allocator and shadow memory
#else
constexpr bool kMeasuresMemory = true;
#endif

class AuthenticodeSignatureSize : public AuthenticodeSigned { };

// A hostile file costs the verifier no more memory than twice its size plus a constant, however
// its signature is made up; a real signed file neither.
TEST_F(AuthenticodeSignatureSize, PeakMemoryStaysNearTheFileSize)
{
    constexpr std::size_t kConstant = 32u << 20; // the decoder's worst at the bound, and the library's own
    const InstallerVerifier verifier(lab().trustedRoots().string());
    struct SizeCase {
        const char* name;
        std::function<Bytes()> make;
        const char* rejectedFor; // nullptr: accepted
    };
    const SizeCase cases[] = {
        {"bomb of 16 MiB", [] { return bombedPe(16u << 20); }, "more than any real signature needs"},
        {"bomb of 64 MiB", [] { return bombedPe(64u << 20); }, "more than any real signature needs"},
        // Let through by the bound and decoded: the worst a file can cost.
        {"bomb as large as the bound", [] { return bombedPe(mixtrel::updater::kMaxSignatureSize); },
         "not SpcIndirectDataContent"},
        {"real signed file", [this] { return readAll(file("pe64.signed")); }, nullptr},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const SizeCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path path = lab().path("size-" + std::to_string(i) + ".exe");
        // The file is built and written before measuring starts, so what it took to make a bomb is
        // not counted as the verifier's cost.
        writeAll(path, c.make());
        const std::size_t size = fs::file_size(path);
        std::optional<std::string> reason;
        const std::size_t peak = peakMemoryOf([&] { reason = verdict(verifier, path, kPublisher); });
        expectVerdict(reason, c.rejectedFor);
        if (kMeasuresMemory) {
            // For the bomb of 16 MiB the limit comes to a little over 2 * 16 + 32 = 64 MiB. For a
            // small file the constant makes up nearly the whole limit.
            EXPECT_LT(peak, 2 * size + kConstant) << "peak " << peak << " bytes for a file of " << size;
        }
        // Each file goes as soon as it has been judged, so the large bombs do not pile up in the
        // lab's folder.
        fs::remove(path);
    }
}

// A signature whose table is exactly as large as the bound is judged on its merits; eight bytes
// more (tables grow in steps of eight) and it is refused unread.
TEST_F(AuthenticodeSignatureSize, TheBoundIsExact)
{
    const InstallerVerifier verifier(lab().trustedRoots().string());
    const Bytes original = readAll(file("pe64.signed"));
    for (const std::size_t size : {mixtrel::updater::kMaxSignatureSize, mixtrel::updater::kMaxSignatureSize + 8}) {
        SCOPED_TRACE(size);
        const fs::path path = lab().path("table-" + std::to_string(size) + ".exe");
        // Both files come from the same original and differ only in the amount of padding in an
        // unsigned attribute, so the eight bytes are what turns acceptance into refusal.
        writeAll(path, withTableOfSize(original, size));
        expectVerdict(verdict(verifier, path, kPublisher),
                      size <= mixtrel::updater::kMaxSignatureSize ? nullptr : "more than any real signature needs");
    }
}

// ---------------------------------------------------------------------------
// Mutated copies of a signed file: only VerificationError, never a crash

class AuthenticodeRobustness : public AuthenticodeSigned { };

struct Mutation {
    std::string name;
    Bytes bytes;
    // True is a permission and not an expectation: flipping a byte in the signature may or may not
    // be noticed. When it is false, the test insists on a refusal.
    bool mayPass; // only bytes outside the image digest were changed
};

std::vector<Mutation> mutationsOf(const Bytes& signedFile)
{
    const PeOffsets at = offsetsOf(kPe64);
    const std::size_t table = get32(signedFile, at.certEntry);
    std::vector<Mutation> out;

    for (std::size_t i = 0; i < signedFile.size(); i += 7) {
        Bytes b = signedFile;
        // The positions go up in steps of 7, which shares no factor with 8, so the flipped bit
        // goes through all eight: bit 0 at position 0, bit 7 at 7, bit 6 at 14. That finds
        // mistakes that concern only some bits of a field.
        b[i] ^= static_cast<unsigned char>(1u << (i % 8));
        // The three regions that the image digest leaves out: the 4 bytes of the CheckSum, the 8
        // bytes of the directory entry and the certificate table. A flip elsewhere must be
        // refused.
        const bool unhashed
            = (i >= at.checkSum && i < at.checkSum + 4) || (i >= at.certEntry && i < at.certEntry + 8) || i >= table;
        out.push_back({"flip " + std::to_string(i), std::move(b), unhashed});
    }

    // Every shorter length, so that each header field is cut in every possible place.
    const std::size_t n = signedFile.size();
    for (std::size_t length = 0; length < n; ++length)
        out.push_back({"length " + std::to_string(length),
                       Bytes(signedFile.begin(), signedFile.begin() + static_cast<long>(length)), false});
    // Adding 8 or 4096 bytes keeps the file aligned to 8, while 1 and 7 do not. The filling is not
    // zero, so it cannot be taken for padding.
    for (const std::size_t extra : {1, 7, 8, 4096}) {
        Bytes b = signedFile;
        b.insert(b.end(), extra, 0x5A);
        out.push_back({"length " + std::to_string(n + extra), std::move(b), false});
    }

    struct Field {
        const char* name;
        std::size_t offset;
        int width; // 2 or 4 bytes little-endian; 0: the DER's two big-endian length bytes
    };
    // These may not pass even where the digest does not cover them, as with the table's offset and
    // size, because a wrong value there must be noticed by the layout checks. The DER length sits
    // at table + 10, behind the 8-byte header, the SEQUENCE tag and the byte announcing two length
    // bytes.
    const Field fields[] = {
        {"e_lfanew", 0x3C, 4},
        {"NumberOfSections", at.coff + 2, 2},
        {"SizeOfOptionalHeader", at.coff + 16, 2},
        {"NumberOfRvaAndSizes", at.directoryCount, 4},
        {"certificate table offset", at.certEntry, 4},
        {"certificate table size", at.certEntry + 4, 4},
        {"SizeOfRawData", at.sectionTable + 16, 4},
        {"PointerToRawData", at.sectionTable + 20, 4},
        {"dwLength", table, 4},
        {"DER length", table + 10, 0},
    };
    // Zero and the smallest steps, the edges of signed and unsigned 16-bit and 32-bit numbers, and
    // the file's own size with one table step to either side. Additions that overflow and
    // comparisons off by one step should be met by one of them.
    const std::uint32_t values[] = {0,
                                    1,
                                    7,
                                    8,
                                    0x7FFF,
                                    0xFFFF,
                                    0x7FFFFFFF,
                                    0x80000000,
                                    0xFFFFFFF8,
                                    0xFFFFFFFF,
                                    static_cast<std::uint32_t>(n - 8),
                                    static_cast<std::uint32_t>(n),
                                    static_cast<std::uint32_t>(n + 8)};
    for (const Field& field : fields) {
        for (const std::uint32_t value : values) {
            Bytes b = signedFile;
            if (field.width == 4) {
                put32(b, field.offset, value);
            } else if (field.width == 2) {
                // A two-byte field gets the low half, so 0x7FFFFFFF and 0xFFFFFFFF both write
                // 0xFFFF, and 0x80000000 writes 0.
                put16(b, field.offset, static_cast<std::uint16_t>(value));
            } else {
                b.at(field.offset) = static_cast<unsigned char>(value >> 8);
                b.at(field.offset + 1) = static_cast<unsigned char>(value);
            }
            // A value that happens to be the one already there gives back the original file, which
            // is rightly accepted and would fail the test as a changed file let through.
            if (b != signedFile)
                out.push_back({std::string(field.name) + " = " + std::to_string(value), std::move(b), false});
        }
    }
    return out;
}

TEST_F(AuthenticodeRobustness, MutatedFilesOnlyEverRaiseVerificationError)
{
    const InstallerVerifier verifier(lab().trustedRoots().string());
    const Bytes original = readAll(file("pe64.signed"));
    // Without this, a fixture that was refused from the start would let the whole test pass.
    ASSERT_NO_THROW(verifier.verifyImage(original, kPublisher));
    const fs::path file = lab().path("mutated.exe");
    const auto mutations = mutationsOf(original);
    ASSERT_GT(mutations.size(), 300u);

    for (const Mutation& m : mutations) {
        SCOPED_TRACE(m.name);
        try {
            // The parser is also called by itself, on the condition that ranges it returns lie
            // inside the file, since the verifier hashes along them. A refusal is fine at this
            // point; another kind of exception is not caught and fails the test.
            const AuthenticodeSignature parsed = parsePeSignature(m.bytes);
            for (const auto& range : parsed.digestRanges)
                EXPECT_LE(range.offset + range.length, m.bytes.size());
        } catch (const VerificationError&) {
        }

        std::optional<std::string> inMemory;
        try {
            verifier.verifyImage(m.bytes, kPublisher);
        } catch (const VerificationError& error) {
            inMemory = error.what();
        }
        writeAll(file, m.bytes);
        const auto fromFile = verdict(verifier, file, kPublisher);
        // The same bytes are judged from memory and from a file, and the two must agree down to
        // the wording of the reason, or both accept.
        EXPECT_EQ(inMemory, fromFile);
        if (!m.mayPass) {
            EXPECT_TRUE(fromFile) << "a changed file was accepted";
        }
    }
}

// ---------------------------------------------------------------------------
// The PE parser alone, on files with a hand-made certificate table

Bytes counting(std::size_t length)
{
    // Counts 1, 2, 3 and so on, coming to 0 only at the 256th byte. With short content the last
    // byte is therefore not zero, which the case of a DER claiming to be shorter than it is relies
    // on.
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(i + 1);
    return bytes;
}

TEST(AuthenticodeParser, ReturnsTheSignatureAndTheRangesToHash)
{
    // Four shapes times two lengths. The sizes 3 and 300 bring out both ways of writing a DER
    // length, one byte and three bytes.
    for (const PeShape shape :
         {PeShape{true, true}, PeShape{false, true}, PeShape{true, false}, PeShape{false, false}}) {
        for (const std::size_t contentLength : {std::size_t{3}, std::size_t{300}}) {
            SCOPED_TRACE(std::string(shape.pe32Plus ? "PE32+" : "PE32") + (shape.withSection ? "" : " tiny")
                         + ", DER content " + std::to_string(contentLength));
            const Bytes der = derSequence(counting(contentLength));
            const Bytes file = withCertificateTable(makePe(shape), shape, der);
            const PeOffsets at = offsetsOf(shape);
            const std::size_t table = get32(file, at.certEntry);

            const AuthenticodeSignature parsed = parsePeSignature(file);
            EXPECT_EQ(parsed.pe32Plus, shape.pe32Plus);
            // Equality also shows that the padding was cut off: with 3 bytes of content the DER
            // has 5, the entry is filled up from 13 to 16, and the 3 zeros must not be part of the
            // result.
            EXPECT_EQ(Bytes(parsed.pkcs7Der.begin(), parsed.pkcs7Der.end()), der);
            EXPECT_EQ(parsed.pkcs7Der.data(), file.data() + table + 8) << "a view into the file, not a copy";
            // Everything before the table apart from the CheckSum and the directory entry, worked
            // out from the known layout and not taken from the parser.
            const std::size_t expected[3][2] = {
                {0, at.checkSum},
                {at.checkSum + 4, at.certEntry - at.checkSum - 4},
                {at.certEntry + 8, table - at.certEntry - 8},
            };
            for (std::size_t r = 0; r < 3; ++r) {
                EXPECT_EQ(parsed.digestRanges[r].offset, expected[r][0]) << "range " << r;
                EXPECT_EQ(parsed.digestRanges[r].length, expected[r][1]) << "range " << r;
            }
        }
    }
}

struct MalformedCase {
    const char* name;
    std::function<void(Bytes&)> change;
    const char* reason;
};

TEST(AuthenticodeParser, RejectsMalformedLayouts)
{
    const PeShape shape{true, true};
    const PeOffsets at = offsetsOf(shape);
    const Bytes valid = withCertificateTable(makePe(shape), shape, derSequence(counting(3))); // 3 bytes of padding
    const std::size_t table = get32(valid, at.certEntry);
    const std::size_t size = valid.size();
    ASSERT_NO_THROW(parsePeSignature(valid));

    auto set32 = [](std::size_t offset, std::uint32_t value) {
        return [offset, value](Bytes& b) { put32(b, offset, value); };
    };
    auto set16 = [](std::size_t offset, std::uint16_t value) {
        return [offset, value](Bytes& b) { put16(b, offset, value); };
    };
    // Each case breaks a copy of the same valid file, so the reason also pins down which check
    // speaks first. A huge table size, for one, has to be refused by the size bound and not
    // because it misses the end of the file.
    const std::vector<MalformedCase> cases = {
        {"empty file", [](Bytes& b) { b.clear(); }, "not a PE file"},
        {"only MZ", [](Bytes& b) { b.resize(2); }, "not a PE file"},
        {"no MZ", [](Bytes& b) { b[1] = 'X'; }, "not a PE file"},
        {"e_lfanew past the end", set32(0x3C, 0xFFFFFFFF), "ends inside the PE signature"},
        {"e_lfanew two bytes before the end", set32(0x3C, static_cast<std::uint32_t>(size - 2)),
         "ends inside the PE signature"},
        {"e_lfanew inside the DOS header", set32(0x3C, 0x10), "overlaps the DOS header"},
        {"no PE signature", [&](Bytes& b) { b[at.peHeader + 1] = 'X'; }, "no PE signature"},
        {"unknown magic", set16(at.opt, 0x107), "unknown optional header magic"},
        {"four data directories", set32(at.directoryCount, 4), "no certificate table entry"},
        {"file cut inside the data directories", [&](Bytes& b) { b.resize(at.certEntry + 2); },
         "ends inside the data directories"},
        {"table offset zero", set32(at.certEntry, 0), "not signed"},
        {"table size zero", set32(at.certEntry + 4, 0), "not signed"},
        {"table not aligned", set32(at.certEntry, static_cast<std::uint32_t>(table + 4)), "8-byte aligned"},
        {"table inside the headers", [&](Bytes& b) {
             // The size is adjusted along with the offset so that the table still ends at the end
             // of the file. Otherwise that check would refuse it first and the overlap with the
             // headers would go untested.
             put32(b, at.certEntry, 0x100);
             put32(b, at.certEntry + 4, static_cast<std::uint32_t>(size - 0x100));
         }, "overlaps the PE headers"},
        {"table offset near 4 GiB", set32(at.certEntry, 0xFFFFFFF8), "does not end at the end of the file"},
        {"table size past the end", set32(at.certEntry + 4, static_cast<std::uint32_t>(size - table + 8)),
         "does not end at the end of the file"},
        {"table size short of the end", set32(at.certEntry + 4, static_cast<std::uint32_t>(size - table - 8)),
         "does not end at the end of the file"},
        {"huge table size", set32(at.certEntry + 4, 0xFFFFFFFF), "more than any real signature needs"},
        {"file cut by one byte", [](Bytes& b) { b.pop_back(); }, "does not end at the end of the file"},
        {"section table past the end", set16(at.coff + 2, 0xFFFF), "ends inside the section table"},
        {"optional header size past the end", set16(at.coff + 16, 0xFFFF), "ends inside the section table"},
        {"section data into the table", set32(at.sectionTable + 16, kBodySize + 8), "runs into the certificate table"},
        {"section data far away", set32(at.sectionTable + 20, 0xFFFFFFF0), "runs into the certificate table"},
        {"WIN_CERTIFICATE revision 1.0", set16(table + 4, 0x0100), "revision 2.0"},
        {"WIN_CERTIFICATE of X.509 type", set16(table + 6, 0x0001), "not PKCS#7"},
        {"dwLength below its header", set32(table, 4), "length does not match"},
        {"dwLength past the table", set32(table, 0xFFFFFFFF), "length does not match"},
        {"dwLength rounding to another size", set32(table, static_cast<std::uint32_t>(size - table - 8)),
         "length does not match"},
        {"not a SEQUENCE", [&](Bytes& b) { b[table + 8] = 0x31; }, "DER SEQUENCE"},
        {"DER longer than the entry", [&](Bytes& b) { b[table + 9] = 0x7F; }, "DER SEQUENCE"},
        {"indefinite DER length", [&](Bytes& b) { b[table + 9] = 0x80; }, "DER SEQUENCE"},
        {"five DER length bytes", [&](Bytes& b) { b[table + 9] = 0x85; }, "DER SEQUENCE"},
        {"non-zero padding", [](Bytes& b) { b.back() = 1; }, "zero padding"},
        {"DER shorter than claimed leaves non-zero bytes", [&](Bytes& b) { b[table + 9] = 0x02; }, "zero padding"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = valid;
        c.change(file);
        try {
            parsePeSignature(file);
            ADD_FAILURE() << "accepted";
        } catch (const VerificationError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << "reason: " << error.what();
        }
    }
}

// The version resource as makePe lays it out: .rsrc at file offset 0x400 (RVA 0x2000), three
// directories of one entry each, a data entry, then VS_VERSIONINFO.
TEST(AuthenticodeParser, ReadsTheVersionResourceOrSaysWhy)
{
    const PeShape shape{.pe32Plus = true, .withSection = true, .version = FileVersion{1, 2, 3, 4}};
    const PeOffsets at = offsetsOf(shape);
    const Bytes valid = withCertificateTable(makePe(shape), shape, derSequence(counting(3)));
    // A resource directory has a 16-byte header followed by entries of 8 bytes, so one with a
    // single entry takes 0x18 bytes. The three directories thus start at 0, 0x18 and 0x30, and the
    // entry of each lies 16 bytes further on.
    const std::size_t typeEntry = kResources + 16, nameEntry = kResources + 0x18 + 16,
                      languageEntry = kResources + 0x30 + 16;
    const std::size_t dataEntry = at.versionDataEntry, versionInfo = kResources + 0x60;
    const auto set32
        = [](std::size_t offset, std::uint32_t value) { return [=](Bytes& b) { put32(b, offset, value); }; };
    const auto set16
        = [](std::size_t offset, std::uint16_t value) { return [=](Bytes& b) { put16(b, offset, value); }; };
    struct VersionCase {
        const char* name;
        std::function<void(Bytes&)> change;
        // Empty together with no reason means that the file simply has no version, which the
        // reader does not treat as an error; it is the verifier with a floor that refuses such a
        // file.
        std::optional<FileVersion> version;
        const char* reason; // nullptr: read without complaint
    };
    // The second word of an entry has its top bit set when it leads to another directory. The
    // cases play with that bit: 0x18 without it is a type with no directory, and 0x80000048 on the
    // language is a directory where the data should be.
    const VersionCase cases[] = {
        {"as written", {}, FileVersion{1, 2, 3, 4}, nullptr},
        {"no resource directory", set32(at.resourceEntry, 0), std::nullopt, nullptr},
        {"icons but no version", set32(typeEntry, 3), std::nullopt, nullptr},
        {"a named type 16 is no RT_VERSION", [&](Bytes& b) { put16(b, kResources + 12, 1); put16(b, kResources + 14, 0); },
         std::nullopt, nullptr},
        {"type without a directory", set32(typeEntry + 4, 0x18), std::nullopt, "its type has no directory"},
        {"name without a directory", set32(nameEntry + 4, 0x30), std::nullopt, "no name directory"},
        {"language leading to a directory", set32(languageEntry + 4, 0x80000048), std::nullopt, "no data entry"},
        {"entry count beyond the directory, searched to its end", [&](Bytes& b) { put16(b, kResources + 14, 0xFFFF); put32(b, typeEntry, 3); },
         std::nullopt, "points outside the resource directory"},
        {"directory target beyond it", set32(typeEntry + 4, 0x80001000), std::nullopt, "points outside the resource directory"},
        {"resource directory outside every section", set32(at.resourceEntry, 0x9000), std::nullopt, "outside the signed sections"},
        {"resource directory larger than its section", set32(at.resourceEntry + 4, 0x201), std::nullopt, "outside the signed sections"},
        {"data outside every section", set32(dataEntry, 0x7000), std::nullopt, "outside the signed sections"},
        {"data running past its section", set32(dataEntry + 4, 0x1000), std::nullopt, "outside the signed sections"},
        {"data too short", set32(dataEntry + 4, 20), std::nullopt, "too short for its fixed part"},
        {"wLength beyond the data", set16(versionInfo, 0x400), std::nullopt, "lengths are not those of VS_VERSIONINFO"},
        {"value length 0", set16(versionInfo + 2, 0), std::nullopt, "lengths are not those of VS_VERSIONINFO"},
        {"another key", set16(versionInfo + 6, 'W'), std::nullopt, "is not VS_VERSION_INFO"},
        {"no fixed part signature", set32(at.fixedFileInfo, 0xFEEF04BC), std::nullopt, "no VS_FIXEDFILEINFO"},
        {"largest numbers", [&](Bytes& b) { put32(b, at.fixedFileInfo + 8, 0xFFFFFFFF); put32(b, at.fixedFileInfo + 12, 0x00010002); },
         FileVersion{65535, 65535, 1, 2}, nullptr},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = valid;
        if (c.change)
            c.change(file);
        try {
            // The reader works on a file that has already been parsed, so each change here must
            // leave the certificate table and the headers in order; parsePeSignature() would
            // otherwise refuse the file with a reason of its own.
            const std::optional<FileVersion> version = mixtrel::updater::readPeFileVersion(file, parsePeSignature(file));
            EXPECT_FALSE(c.reason) << "no complaint";
            EXPECT_EQ(version, c.version);
        } catch (const VerificationError& error) {
            ASSERT_TRUE(c.reason) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

TEST(AuthenticodeParser, LargeDirectoryCountsAndPaddingFreeEntriesAreFine)
{
    const PeShape shape{false, true};
    Bytes file = withCertificateTable(makePe(shape), shape, derSequence(counting(3)));
    put32(file, offsetsOf(shape).directoryCount, 0xFFFFFFFF); // only the first 16 exist
    EXPECT_NO_THROW(parsePeSignature(file));

    // dwLength may leave the padding out as long as it rounds up to the table size.
    put32(file, get32(file, offsetsOf(shape).certEntry), 8 + 5);
    // The entry now says 13, its 8-byte header and 5 bytes of DER, where withCertificateTable()
    // had written 16. As 13 rounds up to 16, the size in the directory, the file is still in
    // order.
    EXPECT_NO_THROW(parsePeSignature(file));
}

// ---------------------------------------------------------------------------
// Trust store loading

TEST(AuthenticodeTrustStore, UnusableCaFilesAreReported)
{
    const TempDir dir;
    const fs::path empty = dir.path() / "empty.pem";
    writeAll(empty, Bytes{});
    // A missing file and one without a single certificate are both reported when the verifier is
    // built. Found out only later, they would look like an installer with an untrusted chain.
    EXPECT_THROW(InstallerVerifier((dir.path() / "missing.pem").string()), VerificationError);
    EXPECT_THROW(InstallerVerifier(empty.string()), VerificationError);
    // An empty setting is not an unusable file: it selects the system's bundle, so building the
    // verifier has to succeed.
    EXPECT_NO_THROW(InstallerVerifier(""));
}

} // namespace
