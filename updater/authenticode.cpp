#include "updater/authenticode.h"

#include "platform/unique_handle.h"
#include "updater/pe_bytes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace mixtrel::updater {
namespace {

// ---------------------------------------------------------------------------
// OpenSSL objects

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* object) const noexcept
    {
        Free(object);
    }
};

struct CertStackFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_free(stack); } // certificates stay with the PKCS7
};
struct OpenSslFree {
    void operator()(unsigned char* data) const noexcept { OPENSSL_free(data); }
};

struct CertStackPopFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_pop_free(stack, X509_free); }
};

using AsnObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<&ASN1_OBJECT_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<&BIO_free_all>>;
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackFree>;
using OwnedCertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackPopFree>;
using SignerInfoPtr = std::unique_ptr<PKCS7_SIGNER_INFO, Deleter<&PKCS7_SIGNER_INFO_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, Deleter<&TS_TST_INFO_free>>;
using DigestInfoPtr = std::unique_ptr<X509_SIG, Deleter<&X509_SIG_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<&EVP_MD_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, Deleter<&EVP_MD_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<&PKCS7_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<&X509_STORE_CTX_free>>;
using Utf8Ptr = std::unique_ptr<unsigned char, OpenSslFree>;

constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kSpcPeImageDataOid = "1.3.6.1.4.1.311.2.1.15";
constexpr const char* kLifetimeSigningOid = "1.3.6.1.4.1.311.10.3.13";

// The oldest queued OpenSSL error as text; empties the queue.
std::string takeOpenSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "no detail from OpenSSL";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

[[noreturn]] void failWithOpenSsl(const std::string& what)
{
    throw VerificationError(what + " (" + takeOpenSslError() + ")");
}

// Leaves the thread's OpenSSL error queue empty whichever way verification ends.
struct ErrorQueueReset {
    ErrorQueueReset() { ERR_clear_error(); }
    ~ErrorQueueReset() { ERR_clear_error(); }
    ErrorQueueReset(const ErrorQueueReset&) = delete;
    ErrorQueueReset& operator=(const ErrorQueueReset&) = delete;
};

AsnObjectPtr makeOid(const char* dotted)
{
    AsnObjectPtr oid(OBJ_txt2obj(dotted, 1));
    if (!oid)
        failWithOpenSsl("cannot create an object identifier");
    return oid;
}

bool isStrongDigest(const ASN1_OBJECT* algorithm)
{
    const int nid = OBJ_obj2nid(algorithm);
    return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
}

// An open file mapped read-only. Hashing walks it in pieces and hands each piece back to the
// system afterwards, so a large installer never sits in memory as a whole.
class MappedFile {
public:
    explicit MappedFile(int fd)
    {
        struct stat status { };
        if (::fstat(fd, &status) != 0)
            throw VerificationError(std::string("cannot read the file: ") + std::strerror(errno));
        if (!S_ISREG(status.st_mode))
            throw VerificationError("not a regular file");
        if (static_cast<std::uintmax_t>(status.st_size) > kMaxInstallerSize)
            throw VerificationError("the file is too large to be an installer");
        size_ = static_cast<std::size_t>(status.st_size);
        if (size_ > 0) {
            void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (data == MAP_FAILED)
                throw VerificationError(std::string("cannot read the file: ") + std::strerror(errno));
            data_ = static_cast<const unsigned char*>(data);
        }
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile()
    {
        if (data_ != nullptr)
            ::munmap(const_cast<unsigned char*>(data_), size_);
    }

    std::span<const unsigned char> bytes() const { return {data_, size_}; }

    // Drops the pages of [offset, offset + length) from this process; the file stays as it is.
    void release(std::size_t offset, std::size_t length) const
    {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t start = offset / page * page;
        if (data_ != nullptr && start < size_)
            ::madvise(const_cast<unsigned char*>(data_) + start, std::min(offset + length, size_) - start,
                      MADV_DONTNEED);
    }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

Pkcs7Ptr decodePkcs7(std::span<const unsigned char> der)
{
    const unsigned char* cursor = der.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    if (!p7) // the parser cut `der` to exactly one definite-length SEQUENCE
        failWithOpenSsl("the signature is not valid PKCS#7");
    return p7;
}

// What the signer vouches for: the SpcIndirectDataContent.
struct SignedContent {
    std::span<const unsigned char> value; // the SEQUENCE's value: what PKCS7_verify digests
    DigestInfoPtr digestInfo; // the image digest and its algorithm
};

// OpenSSL's PKCS#7 verification leaves the signed contentType attribute unread: it must be there
// and name what the SignerInfo vouches for.
void requireContentTypeAttribute(const PKCS7_SIGNER_INFO& signer, const ASN1_OBJECT& expected,
                                 const std::string& failure)
{
    const ASN1_TYPE* contentType = PKCS7_get_signed_attribute(&signer, NID_pkcs9_contentType);
    if (contentType == nullptr || contentType->type != V_ASN1_OBJECT
        || OBJ_cmp(contentType->value.object, &expected) != 0)
        throw VerificationError(failure);
}

// SignedData carrying SpcIndirectDataContent with one signer whose signed
// contentType attribute says the same.
void checkSignedDataShape(PKCS7& p7, const ASN1_OBJECT& spcIndirectData)
{
    if (OBJ_obj2nid(p7.type) != NID_pkcs7_signed || p7.d.sign == nullptr || p7.d.sign->contents == nullptr)
        throw VerificationError("the signature is not PKCS#7 SignedData");
    if (OBJ_cmp(p7.d.sign->contents->type, &spcIndirectData) != 0)
        throw VerificationError("the signed content is not SpcIndirectDataContent");

    // All announced digests must be strong; an unknown one would also lead PKCS7_verify
    // into an OpenSSL 3.0 error path that leaks a BIO.
    const STACK_OF(X509_ALGOR)* digests = p7.d.sign->md_algs;
    if (digests == nullptr || sk_X509_ALGOR_num(digests) == 0)
        throw VerificationError("the signature names no digest algorithm");
    for (int i = 0; i < sk_X509_ALGOR_num(digests); ++i) {
        const ASN1_OBJECT* digest = nullptr;
        X509_ALGOR_get0(&digest, nullptr, nullptr, sk_X509_ALGOR_value(digests, i));
        if (digest == nullptr || !isStrongDigest(digest))
            throw VerificationError("the signature's digest algorithms include one weaker than SHA-256");
    }

    STACK_OF(PKCS7_SIGNER_INFO)* signerInfos = PKCS7_get_signer_info(&p7);
    if (signerInfos == nullptr || sk_PKCS7_SIGNER_INFO_num(signerInfos) != 1)
        throw VerificationError("the signature must have exactly one signer");
    PKCS7_SIGNER_INFO* signerInfo = sk_PKCS7_SIGNER_INFO_value(signerInfos, 0);

    requireContentTypeAttribute(*signerInfo, spcIndirectData,
                                "the signed contentType attribute is not SpcIndirectDataContent");

    X509_ALGOR* signerDigest = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(signerInfo, nullptr, &signerDigest, nullptr);
    const ASN1_OBJECT* signerDigestOid = nullptr;
    X509_ALGOR_get0(&signerDigestOid, nullptr, nullptr, signerDigest);
    if (signerDigestOid == nullptr || !isStrongDigest(signerDigestOid))
        throw VerificationError("the signer's digest algorithm is weaker than SHA-256");
}

// SEQUENCE { SpcAttributeTypeAndOptionalValue (type SpcPeImageData), DigestInfo }
SignedContent readSignedContent(const PKCS7& p7)
{
    const ASN1_TYPE* content = p7.d.sign->contents->d.other;
    if (content == nullptr || content->type != V_ASN1_SEQUENCE || content->value.sequence == nullptr)
        throw VerificationError("the signature does not carry its SpcIndirectDataContent");
    const std::span<const unsigned char> sequence(
        ASN1_STRING_get0_data(content->value.sequence),
        static_cast<std::size_t>(ASN1_STRING_length(content->value.sequence)));
    const auto outer = readDerHeader(sequence);
    if (!outer || outer->tag != 0x30 || outer->headerLength + outer->contentLength != sequence.size())
        throw VerificationError("the SpcIndirectDataContent is not a DER SEQUENCE");
    SignedContent result{sequence.subspan(outer->headerLength), nullptr};

    const auto data = readDerHeader(result.value);
    if (!data || data->tag != 0x30)
        throw VerificationError("the SpcIndirectDataContent has no data attribute");
    const unsigned char* cursor = result.value.data() + data->headerLength;
    const AsnObjectPtr dataType(d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(data->contentLength)));
    if (!dataType || OBJ_cmp(dataType.get(), makeOid(kSpcPeImageDataOid).get()) != 0)
        throw VerificationError("the signed data is not a PE image");

    const auto digestInfo = result.value.subspan(data->headerLength + data->contentLength);
    cursor = digestInfo.data();
    result.digestInfo.reset(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(digestInfo.size())));
    if (!result.digestInfo || cursor != digestInfo.data() + digestInfo.size())
        failWithOpenSsl("the SpcIndirectDataContent does not end with one DigestInfo");
    return result;
}

void checkImageDigest(std::span<const unsigned char> image, const AuthenticodeSignature& signature,
                      const std::function<void(std::size_t, std::size_t)>& afterPiece, const X509_SIG& digestInfo)
{
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* expected = nullptr;
    X509_SIG_get0(&digestInfo, &algorithm, &expected);
    const ASN1_OBJECT* algorithmOid = nullptr;
    X509_ALGOR_get0(&algorithmOid, nullptr, nullptr, algorithm);
    if (algorithmOid == nullptr || !isStrongDigest(algorithmOid))
        throw VerificationError("the image digest algorithm is weaker than SHA-256");

    const MdPtr md(EVP_MD_fetch(nullptr, OBJ_nid2sn(OBJ_obj2nid(algorithmOid)), nullptr));
    const MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1)
        failWithOpenSsl("cannot start the image digest");
    constexpr std::size_t kPiece = 8u << 20;
    for (const ByteRange& range : signature.digestRanges) {
        for (std::size_t done = 0; done < range.length; done += kPiece) {
            const std::size_t piece = std::min(kPiece, range.length - done);
            if (EVP_DigestUpdate(ctx.get(), image.data() + range.offset + done, piece) != 1)
                failWithOpenSsl("cannot compute the image digest");
            if (afterPiece)
                afterPiece(range.offset + done, piece);
        }
    }
    unsigned char actual[EVP_MAX_MD_SIZE];
    unsigned int actualLength = 0;
    if (EVP_DigestFinal_ex(ctx.get(), actual, &actualLength) != 1)
        failWithOpenSsl("cannot compute the image digest");

    if (ASN1_STRING_length(expected) != static_cast<int>(actualLength)
        || CRYPTO_memcmp(actual, ASN1_STRING_get0_data(expected), actualLength) != 0)
        throw VerificationError("the file's contents do not match the signed image digest");
}

// The signer's signature over the content; the chain is checked separately
// because OpenSSL 3.0 has no code-signing purpose.
void checkContentSignature(PKCS7& p7, std::span<const unsigned char> signedValue)
{
    const BioPtr content(BIO_new_mem_buf(signedValue.data(), static_cast<int>(signedValue.size())));
    if (!content)
        failWithOpenSsl("cannot wrap the signed content");
    if (PKCS7_verify(&p7, nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY) != 1)
        failWithOpenSsl("the PKCS#7 signature does not verify");
}

X509* signerCertificate(PKCS7& p7)
{
    const CertStackPtr signers(PKCS7_get0_signers(&p7, nullptr, 0));
    if (!signers || sk_X509_num(signers.get()) != 1)
        failWithOpenSsl("the signer's certificate is not in the signature");
    return sk_X509_value(signers.get(), 0);
}

PKCS7_SIGNER_INFO& signerInfo(PKCS7& p7)
{
    return *sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(&p7), 0); // exactly one, checked before
}

std::string oidText(const ASN1_OBJECT* oid)
{
    char text[128];
    return oid != nullptr && OBJ_obj2txt(text, sizeof text, oid, 1) > 0 ? text : "(none)";
}

// A SignerInfo's signature algorithm must be one its certificate's key makes over its digest
// algorithm: OpenSSL's PKCS#7 verification reads only the key and the digest, so the identifier
// would otherwise claim anything. Taken are the key's own algorithm (rsaEncryption, which CMS
// allows with any digest, or id-ecPublicKey, which Windows writes for ECDSA signers) and the
// signature algorithms for that kind of key whose digest is the SignerInfo's. The file's signer,
// the RFC 3161 token's and the countersigner are all judged by this.
void requireFittingSignatureAlgorithm(PKCS7_SIGNER_INFO& signer, X509& certificate, const std::string& what)
{
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(&signer, nullptr, &digest, &signature);
    const ASN1_OBJECT* digestOid = nullptr;
    const ASN1_OBJECT* signatureOid = nullptr;
    X509_ALGOR_get0(&digestOid, nullptr, nullptr, digest);
    X509_ALGOR_get0(&signatureOid, nullptr, nullptr, signature);
    const EVP_PKEY* key = X509_get0_pubkey(&certificate);
    const int keyType = key != nullptr ? EVP_PKEY_get_base_id(key) : NID_undef;
    const int algorithm = OBJ_obj2nid(signatureOid);
    int algorithmDigest = NID_undef;
    int algorithmKey = NID_undef;
    const bool fits = keyType != NID_undef && algorithm != NID_undef
                      && (algorithm == keyType
                          || (OBJ_find_sigid_algs(algorithm, &algorithmDigest, &algorithmKey) == 1
                              && algorithmKey == keyType && algorithmDigest == OBJ_obj2nid(digestOid)));
    if (!fits)
        throw VerificationError(what + "'s signature algorithm " + oidText(signatureOid)
                                + " does not fit the signing key and digest");
}

// ---------------------------------------------------------------------------
// Chain policy

std::string subjectText(X509& certificate)
{
    char text[256];
    X509_NAME_oneline(X509_get_subject_name(&certificate), text, sizeof text);
    return text;
}

// The CRLs come with the build, so their own dates say nothing about the moment a chain is judged
// at: one issued after a time stamp, or past its next update, is still the best word there is.
// Exactly those two complaints are forgiven, nothing else.
int forgiveCrlDates(int ok, X509_STORE_CTX* ctx)
{
    if (ok == 0) {
        const int error = X509_STORE_CTX_get_error(ctx);
        if (error == X509_V_ERR_CRL_NOT_YET_VALID || error == X509_V_ERR_CRL_HAS_EXPIRED)
            return 1;
    }
    return ok;
}

// Builds the chain from `certificate` to an anchor of the store (`untrusted` may only fill in
// intermediates) and judges it in one verification: every certificate valid at the moment (now
// when empty), OpenSSL's security level 2, the purpose and, when the store holds CRLs, every
// certificate covered by one and not revoked. One chain passes every rule, so no twin of a
// certificate can answer one rule while the other answers the rest.
// Throws with `what` and OpenSSL's reason; returns the chain.
OwnedCertStackPtr checkChain(X509_STORE& store, X509& certificate, STACK_OF(X509) * untrusted, int purpose,
                             std::optional<std::time_t> at, bool crls, const std::string& what)
{
    const StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), &store, &certificate, untrusted) != 1
        || X509_STORE_CTX_set_purpose(ctx.get(), purpose) != 1)
        failWithOpenSsl("cannot set up the certificate chain check");
    X509_VERIFY_PARAM& param = *X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_auth_level(&param, 2);
    if (at)
        X509_VERIFY_PARAM_set_time(&param, *at);
    if (crls)
        X509_VERIFY_PARAM_set_flags(&param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    X509_STORE_CTX_set_verify_cb(ctx.get(), &forgiveCrlDates);
    if (X509_verify_cert(ctx.get()) != 1)
        throw VerificationError(
            what + " is not trusted: " + X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
    return OwnedCertStackPtr(X509_STORE_CTX_get1_chain(ctx.get()));
}

// Every CA of the chain that lists extended key usages must allow `usage` (or any usage): a CA
// for TLS servers only must not vouch for code or for time stamps.
void checkCaUsages(STACK_OF(X509) & chain, std::uint32_t usage, const char* purpose)
{
    for (int i = 1; i < sk_X509_num(&chain); ++i) {
        X509* ca = sk_X509_value(&chain, i);
        if ((X509_get_extension_flags(ca) & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(ca) & (usage | XKU_ANYEKU)))
            throw VerificationError("the CA \"" + subjectText(*ca) + "\" in the chain does not allow " + purpose);
    }
}

// OpenSSL 3.0 has no code-signing purpose: the signer must list codeSigning, and every CA of the
// chain that lists extended key usages must allow it too (a CA for TLS servers only must not
// vouch for code).
void checkCodeSigningUsage(X509& signer, STACK_OF(X509) & chain)
{
    const std::uint32_t flags = X509_get_extension_flags(&signer);
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(&signer) & XKU_CODE_SIGN))
        throw VerificationError("the signer's certificate is not valid for code signing");
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(&signer) & KU_DIGITAL_SIGNATURE))
        throw VerificationError("the signer's certificate does not allow digitalSignature");
    if (X509_check_ca(&signer) != 0)
        throw VerificationError("the signer's certificate is a CA certificate");
    checkCaUsages(chain, XKU_CODE_SIGN, "code signing");
}

// The one value of `nid` in `name`, as UTF-8; a second value makes the name ambiguous.
std::optional<std::string> uniqueNameEntry(const X509_NAME& name, int nid, const char* label)
{
    const int index = X509_NAME_get_index_by_NID(&name, nid, -1);
    if (index < 0)
        return std::nullopt;
    if (X509_NAME_get_index_by_NID(&name, nid, index) >= 0)
        throw VerificationError(std::string("the signer's subject names its ") + label + " twice");
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(&name, index)));
    const Utf8Ptr owner(utf8);
    if (length < 0)
        failWithOpenSsl(std::string("cannot read the signer's ") + label);
    const std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    if (text.find('\0') != std::string::npos)
        throw VerificationError(std::string("the signer's ") + label + " holds a NUL character");
    return text;
}

// The publisher as the platform shows it: the commonName, or the organizationName when there
// is no commonName.
void checkPublisher(const X509& signer, std::string_view publisher)
{
    const X509_NAME* subject = X509_get_subject_name(&signer);
    const auto commonName = uniqueNameEntry(*subject, NID_commonName, "commonName");
    const auto organization = uniqueNameEntry(*subject, NID_organizationName, "organizationName");
    const std::string shown = commonName.value_or(organization.value_or(""));
    if (shown != publisher)
        throw VerificationError("the signer \"" + shown + "\" is not the publisher \"" + std::string(publisher) + "\"");
}

void requirePublisher(std::string_view publisher)
{
    if (publisher.empty())
        throw VerificationError("no publisher is configured, so no installer can be trusted");
}

// Windows judges a signer marked for lifetime signing at the current time, time stamp or not.
bool isLifetimeSigner(X509& signer)
{
    using UsagesPtr = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<&EXTENDED_KEY_USAGE_free>>;
    const UsagesPtr usages(static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(&signer, NID_ext_key_usage, nullptr, nullptr)));
    if (!usages)
        return false;
    const AsnObjectPtr lifetimeSigning = makeOid(kLifetimeSigningOid);
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i)
        if (OBJ_cmp(sk_ASN1_OBJECT_value(usages.get(), i), lifetimeSigning.get()) == 0)
            return true;
    return false;
}

std::string hex(std::span<const unsigned char> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

void checkKeyPin(X509& signer, const std::vector<std::string>& pins)
{
    if (pins.empty())
        return;
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(&signer), &der);
    const Utf8Ptr owner(der);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (length <= 0
        || EVP_Digest(der, static_cast<std::size_t>(length), digest, &digestLength, EVP_sha256(), nullptr) != 1)
        failWithOpenSsl("cannot hash the signer's public key");
    const std::string key = hex({digest, digestLength});
    if (std::find(pins.begin(), pins.end(), key) == pins.end())
        throw VerificationError("the signer's key " + key + " is not one of the pinned keys");
}

std::string versionText(const FileVersion& version)
{
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "."
           + std::to_string(version[3]);
}

void checkVersion(std::span<const unsigned char> image, const AuthenticodeSignature& signature,
                  const std::optional<FileVersion>& newerThan)
{
    if (!newerThan)
        return;
    const std::optional<FileVersion> version = readPeFileVersion(image, signature);
    if (!version)
        throw VerificationError("the installer carries no version resource, so it may be older than this program");
    if (*version <= *newerThan)
        throw VerificationError("the installer's version " + versionText(*version) + " is not newer than "
                                + versionText(*newerThan));
}

// ---------------------------------------------------------------------------
// Time stamps

constexpr const char* kRfc3161TimestampOid = "1.3.6.1.4.1.311.3.3.1";

std::optional<std::time_t> toTime(const ASN1_TIME* time)
{
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return std::nullopt;
    return ::timegm(&parts);
}

// The DER of an attribute value that is a SEQUENCE.
std::span<const unsigned char> sequenceOf(const ASN1_TYPE& value, const char* what)
{
    if (value.type != V_ASN1_SEQUENCE || value.value.sequence == nullptr)
        throw VerificationError(std::string("the ") + what + " is not a SEQUENCE");
    return {ASN1_STRING_get0_data(value.value.sequence),
            static_cast<std::size_t>(ASN1_STRING_length(value.value.sequence))};
}

std::span<const unsigned char> encryptedDigest(const PKCS7_SIGNER_INFO& signer)
{
    return {ASN1_STRING_get0_data(signer.enc_digest), static_cast<std::size_t>(ASN1_STRING_length(signer.enc_digest))};
}

void requireStrongSignerDigest(PKCS7_SIGNER_INFO& signer, const std::string& what)
{
    X509_ALGOR* digest = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(&signer, nullptr, &digest, nullptr);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, digest);
    if (oid == nullptr || !isStrongDigest(oid))
        throw VerificationError(what + " is signed with a digest weaker than SHA-256");
}

// Whether the ESS certificate identifier `entry` (the DER of one ESSCertID, or of one
// ESSCertIDv2) names `certificate`: its hash and, when it carries them, issuer and serial.
// OpenSSL judges the identifier, handed a list of that one entry and a chain of that one
// certificate.
bool identifies(std::span<const unsigned char> entry, bool v2, X509& certificate)
{
    const auto inner = derHeader(0x30, entry.size());
    const auto outer = derHeader(0x30, inner.size() + entry.size());
    std::vector<unsigned char> list(outer.begin(), outer.end());
    list.insert(list.end(), inner.begin(), inner.end());
    list.insert(list.end(), entry.begin(), entry.end());
    const CertStackPtr chain(sk_X509_new_null());
    if (!chain || sk_X509_push(chain.get(), &certificate) <= 0)
        failWithOpenSsl("cannot set up the time stamp's certificate check");
    const unsigned char* cursor = list.data();
    const auto length = static_cast<long>(list.size());
    int result = 0;
    if (v2) {
        const std::unique_ptr<ESS_SIGNING_CERT_V2, Deleter<&ESS_SIGNING_CERT_V2_free>> ids(
            d2i_ESS_SIGNING_CERT_V2(nullptr, &cursor, length));
        result = ids ? OSSL_ESS_check_signing_certs(nullptr, ids.get(), chain.get(), 1) : 0;
    } else {
        const std::unique_ptr<ESS_SIGNING_CERT, Deleter<&ESS_SIGNING_CERT_free>> ids(
            d2i_ESS_SIGNING_CERT(nullptr, &cursor, length));
        result = ids ? OSSL_ESS_check_signing_certs(ids.get(), nullptr, chain.get(), 1) : 0;
    }
    ERR_clear_error();
    return result > 0;
}

// An ESSCertIDv2 names its certificate by a hash of its choice, SHA-256 when it names none: a
// weaker one would identify nothing.
void requireStrongIdentifierHash(std::span<const unsigned char> fields)
{
    const auto first = readDerHeader(fields);
    if (!first || first->tag != 0x30) // no AlgorithmIdentifier: the default, SHA-256
        return;
    const unsigned char* cursor = fields.data();
    const std::unique_ptr<X509_ALGOR, Deleter<&X509_ALGOR_free>> algorithm(
        d2i_X509_ALGOR(nullptr, &cursor, static_cast<long>(first->headerLength + first->contentLength)));
    const ASN1_OBJECT* oid = nullptr;
    if (algorithm)
        X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm.get());
    if (oid == nullptr || !isStrongDigest(oid))
        throw VerificationError("the time stamp's signing-certificate list names a certificate by a hash weaker than "
                                "SHA-256");
}

// The token's ESS signing-certificate lists (v1 with SHA-1, v2 with SHA-256 or stronger): at least
// one, none empty, and in each the first entry identifies the authority's certificate, as the
// standard asks; later entries may repeat it or name other certificates of its chain. OpenSSL's
// own check refuses a repeated first entry, which a time-stamping server that lists its whole
// chain produces.
// One rule for the hash that names a certificate: SHA-256 or stronger wherever the authority
// chooses it. A v1 list has no choice, its standard fixes SHA-1, and authorities still send it
// (OpenSSL's own server does unless told otherwise), so refusing it would refuse real time stamps;
// the list only binds the token to a certificate that the chain check and the token's own
// signature, SHA-256 or stronger, judge anyway. A v2 list names its hash, and one that picks SHA-1
// or weaker made a weak choice no authority needs to make.
void checkSigningCertificateLists(PKCS7_SIGNER_INFO& tokenSigner, STACK_OF(X509) & chain)
{
    bool seen = false;
    for (const auto& [nid, v2] : {std::pair{NID_id_smime_aa_signingCertificate, false},
                                 std::pair{NID_id_smime_aa_signingCertificateV2, true}}) {
        const ASN1_TYPE* attribute = PKCS7_get_signed_attribute(&tokenSigner, nid);
        if (attribute == nullptr)
            continue;
        seen = true;
        // SigningCertificate(V2) ::= SEQUENCE { certs SEQUENCE OF ESSCertID(v2), policies OPTIONAL }
        const auto value = sequenceOf(*attribute, "time stamp's signing-certificate list");
        const auto outer = readDerHeader(value);
        const auto certs = outer ? readDerHeader(value.subspan(outer->headerLength)) : std::nullopt;
        if (!outer || !certs || outer->tag != 0x30 || certs->tag != 0x30)
            throw VerificationError("the time stamp's signing-certificate list is malformed");
        auto rest = value.subspan(outer->headerLength + certs->headerLength, certs->contentLength);
        if (rest.empty())
            throw VerificationError("the time stamp's signing-certificate list is empty");
        for (int index = 0; !rest.empty(); ++index) {
            const auto entry = readDerHeader(rest);
            if (!entry || entry->tag != 0x30)
                throw VerificationError("the time stamp's signing-certificate list is malformed");
            const auto id = rest.first(entry->headerLength + entry->contentLength);
            rest = rest.subspan(id.size());
            if (v2)
                requireStrongIdentifierHash(id.subspan(entry->headerLength));
            if (index == 0) {
                if (!identifies(id, v2, *sk_X509_value(&chain, 0)))
                    throw VerificationError(
                        "the time stamp's signing-certificate list does not name the authority's certificate first");
                continue;
            }
            bool known = false;
            for (int c = 0; c < sk_X509_num(&chain) && !known; ++c)
                known = identifies(id, v2, *sk_X509_value(&chain, c));
            if (!known)
                throw VerificationError(
                    "the time stamp's signing-certificate list names a certificate outside the authority's chain");
        }
    }
    if (!seen)
        throw VerificationError("the time stamp does not name its authority's certificate (no ESS signing-certificate "
                                "attribute)");
}

// A token that names its authority (TSTInfo's optional tsa field) must name the certificate that
// signed it, as `openssl ts -verify` asks: a directoryName equal to its subject, or a name equal to
// one of its subjectAltName entries.
void checkAuthorityName(TS_TST_INFO& info, X509& authority)
{
    GENERAL_NAME* named = TS_TST_INFO_get_tsa(&info);
    if (named == nullptr)
        return;
    if (named->type == GEN_DIRNAME && X509_NAME_cmp(named->d.directoryName, X509_get_subject_name(&authority)) == 0)
        return;
    using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<&GENERAL_NAMES_free>>;
    const NamesPtr alternatives(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(&authority, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives.get()); ++i)
        if (GENERAL_NAME_cmp(sk_GENERAL_NAME_value(alternatives.get(), i), named) == 0)
            return;
    throw VerificationError("the RFC 3161 time stamp names another authority than the certificate that signed it");
}

// Whether a moment lies in the years 1950 to 2049, which RFC 5652 (11.3) has a signing time encode
// as UTCTime; GeneralizedTime is for the years outside.
bool inUtcTimeYears(std::time_t moment)
{
    std::tm parts{};
    if (::gmtime_r(&moment, &parts) == nullptr)
        return false;
    const int year = parts.tm_year + 1900;
    return year >= 1950 && year <= 2049;
}

// An RFC 3161 token over the signer's encryptedDigest, from a time-stamping authority of the
// store; its time. Checked as `openssl ts -verify` checks one (version, imprint, signature, the
// authority's chain, its signing-certificate list), except that the chain is judged in the
// single verification every chain gets, at the token's own time, and the signing-certificate
// list as the standard words it.
std::time_t verifyRfc3161Token(std::span<const unsigned char> der, const PKCS7_SIGNER_INFO& signer, X509_STORE& store,
                               bool crls)
{
    const unsigned char* cursor = der.data();
    const Pkcs7Ptr token(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    if (!token || cursor != der.data() + der.size() || !PKCS7_type_is_signed(token.get()))
        throw VerificationError("the RFC 3161 time stamp is not a PKCS#7 SignedData");
    STACK_OF(PKCS7_SIGNER_INFO)* tokenSigners = PKCS7_get_signer_info(token.get());
    if (tokenSigners == nullptr || sk_PKCS7_SIGNER_INFO_num(tokenSigners) != 1)
        throw VerificationError("the RFC 3161 time stamp must have exactly one signer");
    PKCS7_SIGNER_INFO& tokenSigner = *sk_PKCS7_SIGNER_INFO_value(tokenSigners, 0);
    requireStrongSignerDigest(tokenSigner, "the RFC 3161 time stamp");
    requireContentTypeAttribute(tokenSigner, *OBJ_nid2obj(NID_id_smime_ct_TSTInfo),
                                "the RFC 3161 time stamp's signed contentType attribute is not TSTInfo");
    if (PKCS7_get_detached(token.get()))
        throw VerificationError("the RFC 3161 time stamp carries no TSTInfo");

    const TstInfoPtr info(PKCS7_to_TS_TST_INFO(token.get()));
    if (!info)
        failWithOpenSsl("the RFC 3161 time stamp holds no TSTInfo");
    if (TS_TST_INFO_get_version(info.get()) != 1)
        throw VerificationError("the RFC 3161 time stamp's TSTInfo is not version 1");
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    X509_ALGOR* imprintAlgorithm = TS_MSG_IMPRINT_get_algo(imprint);
    const ASN1_OBJECT* imprintOid = nullptr;
    int parameterType = V_ASN1_UNDEF;
    const void* parameter = nullptr;
    X509_ALGOR_get0(&imprintOid, &parameterType, &parameter, imprintAlgorithm);
    if (imprintOid == nullptr || !isStrongDigest(imprintOid))
        throw VerificationError("the RFC 3161 time stamp's imprint uses a digest weaker than SHA-256");
    if (parameterType != V_ASN1_UNDEF && parameterType != V_ASN1_NULL)
        throw VerificationError("the RFC 3161 time stamp's imprint algorithm has parameters");
    const std::optional<std::time_t> at = toTime(TS_TST_INFO_get_time(info.get()));
    if (!at)
        throw VerificationError("the RFC 3161 time stamp's time cannot be read");

    // The imprint the token must carry: the hash of the signature it stamps.
    const MdPtr md(EVP_MD_fetch(nullptr, OBJ_nid2sn(OBJ_obj2nid(imprintOid)), nullptr));
    const auto signature = encryptedDigest(signer);
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int expectedLength = 0;
    if (!md || EVP_Digest(signature.data(), signature.size(), expected, &expectedLength, md.get(), nullptr) != 1)
        failWithOpenSsl("cannot hash the signature for its time stamp");
    const ASN1_OCTET_STRING* stamped = TS_MSG_IMPRINT_get_msg(imprint);
    if (ASN1_STRING_length(stamped) != static_cast<int>(expectedLength)
        || CRYPTO_memcmp(ASN1_STRING_get0_data(stamped), expected, expectedLength) != 0)
        throw VerificationError("the RFC 3161 time stamp does not verify: it stamps other data than this signature");

    // The authority's signature over the TSTInfo.
    const CertStackPtr signers(PKCS7_get0_signers(token.get(), nullptr, 0));
    if (!signers || sk_X509_num(signers.get()) != 1)
        failWithOpenSsl("the RFC 3161 time stamp does not verify: its authority's certificate is not in it");
    X509& authority = *sk_X509_value(signers.get(), 0);
    requireFittingSignatureAlgorithm(tokenSigner, authority, "the RFC 3161 time stamp");
    const BioPtr content(PKCS7_dataInit(token.get(), nullptr));
    if (!content)
        failWithOpenSsl("cannot read the RFC 3161 time stamp's TSTInfo");
    unsigned char buffer[4096];
    while (BIO_read(content.get(), buffer, sizeof buffer) > 0) { }
    if (PKCS7_signatureVerify(content.get(), token.get(), &tokenSigner, &authority) != 1)
        failWithOpenSsl("the RFC 3161 time stamp does not verify");

    const OwnedCertStackPtr chain = checkChain(store, authority, token->d.sign->cert, X509_PURPOSE_TIMESTAMP_SIGN, at,
                                               crls, "the time-stamping authority's certificate chain");
    checkCaUsages(*chain, XKU_TIMESTAMP, "time stamping");
    checkSigningCertificateLists(tokenSigner, *chain);
    checkAuthorityName(*info, authority);
    return *at;
}

// The older Authenticode countersignature: a SignerInfo of a time-stamping authority over the
// signer's encryptedDigest, with the time as its signingTime; the authority's certificate
// travels among the signature's own certificates.
std::time_t verifyCountersignature(std::span<const unsigned char> der, PKCS7& p7, const PKCS7_SIGNER_INFO& signer,
                                   X509_STORE& store, bool crls)
{
    const unsigned char* cursor = der.data();
    const SignerInfoPtr counter(d2i_PKCS7_SIGNER_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    if (!counter || cursor != der.data() + der.size())
        throw VerificationError("the countersignature is not a SignerInfo");
    requireStrongSignerDigest(*counter, "the countersignature");
    const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
    const bool isTime = signingTime != nullptr
                        && (signingTime->type == V_ASN1_UTCTIME || signingTime->type == V_ASN1_GENERALIZEDTIME);
    const std::optional<std::time_t> at = isTime ? toTime(signingTime->value.asn1_string) : std::nullopt;
    if (!at)
        throw VerificationError("the countersignature carries no signing time");
    if (signingTime->type == V_ASN1_GENERALIZEDTIME && inUtcTimeYears(*at))
        throw VerificationError("the countersignature's signing time is a GeneralizedTime for a year from 1950 to "
                                "2049, which must be a UTCTime");

    X509* authority = X509_find_by_issuer_and_serial(p7.d.sign->cert, counter->issuer_and_serial->issuer,
                                                     counter->issuer_and_serial->serial);
    if (authority == nullptr)
        throw VerificationError("the countersigner's certificate is not in the signature");
    requireFittingSignatureAlgorithm(*counter, *authority, "the countersignature");

    // PKCS7_signatureVerify digests through a digest BIO and checks messageDigest and the
    // signature over the signed attributes.
    X509_ALGOR* digest = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(counter.get(), nullptr, &digest, nullptr);
    const ASN1_OBJECT* digestOid = nullptr;
    X509_ALGOR_get0(&digestOid, nullptr, nullptr, digest);
    const MdPtr md(EVP_MD_fetch(nullptr, OBJ_nid2sn(OBJ_obj2nid(digestOid)), nullptr));
    const auto signature = encryptedDigest(signer);
    BioPtr digesting(BIO_new(BIO_f_md()));
    BIO* source = BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size()));
    if (!digesting || source == nullptr || !md || BIO_set_md(digesting.get(), md.get()) != 1) {
        BIO_free(source);
        failWithOpenSsl("cannot set up the countersignature check");
    }
    BIO_push(digesting.get(), source);
    unsigned char buffer[256];
    while (BIO_read(digesting.get(), buffer, sizeof buffer) > 0) { }
    if (PKCS7_signatureVerify(digesting.get(), &p7, counter.get(), authority) != 1)
        failWithOpenSsl("the countersignature does not verify");

    const OwnedCertStackPtr chain = checkChain(store, *authority, p7.d.sign->cert, X509_PURPOSE_TIMESTAMP_SIGN, at,
                                               crls, "the countersigner's certificate chain");
    checkCaUsages(*chain, XKU_TIMESTAMP, "time stamping");
    return *at;
}

// The time of the signature's time stamp, if it carries one; a time stamp that does not verify
// fails the signature.
std::optional<std::time_t> verifyTimestamp(PKCS7& p7, X509_STORE& store, bool crls)
{
    PKCS7_SIGNER_INFO& signer = signerInfo(p7);
    const AsnObjectPtr rfc3161 = makeOid(kRfc3161TimestampOid);
    std::optional<std::time_t> at;
    const STACK_OF(X509_ATTRIBUTE)* attributes = signer.unauth_attr;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attribute);
        const bool isRfc3161 = OBJ_cmp(type, rfc3161.get()) == 0;
        const bool isCountersignature = OBJ_obj2nid(type) == NID_pkcs9_countersignature;
        if (!isRfc3161 && !isCountersignature) // a nested signature's time stamps stay inside it, unread
            continue;
        for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v) {
            if (at)
                throw VerificationError("the signature carries more than one time stamp");
            const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, v);
            if (value == nullptr)
                throw VerificationError("a time stamp attribute is empty");
            at = isRfc3161
                     ? verifyRfc3161Token(sequenceOf(*value, "RFC 3161 time stamp"), signer, store, crls)
                     : verifyCountersignature(sequenceOf(*value, "countersignature"), p7, signer, store, crls);
        }
    }
    return at;
}

bool holdsCrls(X509_STORE& store)
{
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(&store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_CRL)
            return true;
    return false;
}

} // namespace

std::vector<std::string> parseKeyPins(std::string_view text)
{
    std::vector<std::string> pins;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(';'), text.size());
        std::string pin;
        for (const char c : text.substr(0, end))
            if (c != ' ' && c != '\t')
                pin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (pin.empty())
            continue;
        if (pin.size() != 64 || pin.find_first_not_of("0123456789abcdef") != std::string::npos)
            throw VerificationError("the key pin \"" + pin + "\" is not a SHA-256 hash in hex");
        pins.push_back(pin);
    }
    return pins;
}

void InstallerVerifier::StoreFree::operator()(X509_STORE* store) const noexcept
{
    X509_STORE_free(store);
}

InstallerVerifier::InstallerVerifier(std::string caFile, Options options)
    : store_(X509_STORE_new())
    , options_(std::move(options))
{
    const ErrorQueueReset errors;
    const std::string file = caFile.empty() ? kSystemCaBundle : caFile;
    if (!store_)
        failWithOpenSsl("cannot create a certificate store");
    if (X509_STORE_load_file(store_.get(), file.c_str()) != 1)
        failWithOpenSsl("cannot load the trust store \"" + file + "\"");
    crls_ = holdsCrls(*store_);
    for (std::string& pin : options_.keyPins) {
        const std::vector<std::string> parsed = parseKeyPins(pin);
        if (parsed.size() != 1)
            throw VerificationError("a key pin must be one SHA-256 hash in hex");
        pin = parsed.front();
    }
}

void InstallerVerifier::verify(int fd, std::string_view publisher) const
{
    requirePublisher(publisher); // before reading a possibly large file
    const MappedFile mapped(fd);
    verifyImage(mapped.bytes(), publisher,
                [&mapped](std::size_t offset, std::size_t length) { mapped.release(offset, length); });
}

void InstallerVerifier::verify(const std::filesystem::path& file, std::string_view publisher) const
{
    // Without O_NONBLOCK, opening a pipe would wait for a writer that may never come.
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        throw VerificationError("cannot read " + file.string() + ": " + std::strerror(errno));
    verify(fd.get(), publisher);
}

void InstallerVerifier::verifyImage(std::span<const unsigned char> image, std::string_view publisher) const
{
    verifyImage(image, publisher, {});
}

void InstallerVerifier::verifyImage(std::span<const unsigned char> image, std::string_view publisher,
                                    const std::function<void(std::size_t, std::size_t)>& afterPiece) const
{
    requirePublisher(publisher);
    const ErrorQueueReset errors;
    const AuthenticodeSignature signature = parsePeSignature(image);
    const Pkcs7Ptr p7 = decodePkcs7(signature.pkcs7Der);
    const AsnObjectPtr spcIndirectData = makeOid(kSpcIndirectDataOid);
    checkSignedDataShape(*p7, *spcIndirectData);
    const SignedContent content = readSignedContent(*p7);
    checkImageDigest(image, signature, afterPiece, *content.digestInfo);
    checkContentSignature(*p7, content.value);
    X509* signer = signerCertificate(*p7);
    requireFittingSignatureAlgorithm(signerInfo(*p7), *signer, "the signer");
    // Only the first signature counts, as in Windows' default check: a nested one (the
    // unauthenticated attribute 1.3.6.1.4.1.311.2.4.1) is never read, so it can neither vouch for
    // the file nor spoil it.
    std::optional<std::time_t> stamped = verifyTimestamp(*p7, *store_, crls_);
    if (isLifetimeSigner(*signer))
        stamped.reset();
    const OwnedCertStackPtr chain = checkChain(*store_, *signer, p7->d.sign->cert, X509_PURPOSE_ANY, stamped, crls_,
                                               "the signer's certificate chain");
    checkCodeSigningUsage(*signer, *chain);
    checkPublisher(*signer, publisher);
    checkKeyPin(*signer, options_.keyPins);
    checkVersion(image, signature, options_.newerThan);
}

} // namespace mixtrel::updater
