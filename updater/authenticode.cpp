#include "updater/authenticode.h"

#include "platform/unique_handle.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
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
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace updater {
namespace {

// ---------------------------------------------------------------------------
// PE layout (pure; offsets are 64-bit so the sum of two 32-bit fields never wraps)

constexpr std::uint64_t kDosHeaderSize = 0x40;
constexpr std::uint64_t kPeOffsetField = 0x3C;
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint16_t kMagicPe32 = 0x10b;
constexpr std::uint16_t kMagicPe32Plus = 0x20b;
constexpr std::uint64_t kCheckSumField = 64;  // from the optional header's start, both kinds
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint32_t kCertificateDirectory = 4;
constexpr std::uint32_t kMaxDirectories = 16;
constexpr std::uint64_t kWinCertificateHeaderSize = 8;
constexpr std::uint16_t kWinCertRevision2 = 0x0200;
constexpr std::uint16_t kWinCertTypePkcs7 = 0x0002;

class FileBytes {
public:
    explicit FileBytes(std::span<const unsigned char> data) : data_(data) {}

    std::uint64_t size() const { return data_.size(); }

    bool has(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= size() && length <= size() - offset;
    }

    std::span<const unsigned char> at(std::uint64_t offset, std::uint64_t length, const char* what) const
    {
        if (!has(offset, length))
            throw VerificationError(std::string("the file ends inside ") + what);
        return data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

    std::uint16_t u16(std::uint64_t offset, const char* what) const
    {
        const auto b = at(offset, 2, what);
        return static_cast<std::uint16_t>(b[0] | b[1] << 8);
    }

    std::uint32_t u32(std::uint64_t offset, const char* what) const
    {
        const auto b = at(offset, 4, what);
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8
            | static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }

private:
    std::span<const unsigned char> data_;
};

struct DerHeader {
    unsigned char tag = 0;
    std::size_t headerLength = 0;
    std::size_t contentLength = 0;
};

// The tag and definite length at the start of `der`; nullopt when malformed or
// when the content would run past the end of `der`.
std::optional<DerHeader> readDerHeader(std::span<const unsigned char> der)
{
    if (der.size() < 2 || (der[0] & 0x1F) == 0x1F)  // multi-byte tags never occur here
        return std::nullopt;
    DerHeader header{der[0], 2, der[1]};
    if (der[1] & 0x80) {
        const std::size_t count = der[1] & 0x7F;
        if (count == 0 || count > 4 || der.size() < 2 + count)  // 0 is BER's indefinite length
            return std::nullopt;
        header.contentLength = 0;
        for (std::size_t i = 0; i < count; ++i)
            header.contentLength = header.contentLength << 8 | der[2 + i];
        header.headerLength += count;
    }
    if (header.contentLength > der.size() - header.headerLength)
        return std::nullopt;
    return header;
}

std::size_t toSize(std::uint64_t value)
{
    return static_cast<std::size_t>(value);  // callers only pass values bounded by the file size
}

}  // namespace

AuthenticodeSignature parsePeSignature(std::span<const unsigned char> file)
{
    const FileBytes bytes(file);
    if (!bytes.has(0, kDosHeaderSize) || file[0] != 'M' || file[1] != 'Z')
        throw VerificationError("not a PE file: no MZ header");

    const std::uint64_t peHeader = bytes.u32(kPeOffsetField, "the DOS header");
    if (peHeader < kDosHeaderSize)
        throw VerificationError("the PE header overlaps the DOS header");
    const auto signature = bytes.at(peHeader, 4, "the PE signature");
    if (signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0)
        throw VerificationError("not a PE file: no PE signature");

    const std::uint64_t coff = peHeader + 4;
    const std::uint16_t sectionCount = bytes.u16(coff + 2, "the COFF header");
    const std::uint16_t optionalHeaderSize = bytes.u16(coff + 16, "the COFF header");
    const std::uint64_t opt = coff + kCoffHeaderSize;

    AuthenticodeSignature result;
    const std::uint16_t magic = bytes.u16(opt, "the optional header");
    if (magic != kMagicPe32 && magic != kMagicPe32Plus)
        throw VerificationError("unknown optional header magic");
    result.pe32Plus = magic == kMagicPe32Plus;

    const std::uint64_t checkSum = opt + kCheckSumField;
    const std::uint64_t directoryCountField = opt + (result.pe32Plus ? 108 : 92);
    const std::uint64_t directories = directoryCountField + 4;
    const std::uint32_t directoryCount = bytes.u32(directoryCountField, "the optional header");
    if (directoryCount <= kCertificateDirectory)
        throw VerificationError("the file is not signed: it has no certificate table entry");
    const std::uint64_t directoriesEnd = directories + 8ull * std::min(directoryCount, kMaxDirectories);
    if (!bytes.has(directories, directoriesEnd - directories))
        throw VerificationError("the file ends inside the data directories");

    const std::uint64_t certEntry = directories + 8ull * kCertificateDirectory;
    const std::uint64_t certOffset = bytes.u32(certEntry, "the data directories");
    const std::uint64_t certSize = bytes.u32(certEntry + 4, "the data directories");
    if (certOffset == 0 || certSize == 0)
        throw VerificationError("the file is not signed: its certificate table is empty");

    const std::uint64_t sectionTable = opt + optionalHeaderSize;
    const std::uint64_t sectionTableEnd = sectionTable + kSectionHeaderSize * sectionCount;
    if (!bytes.has(sectionTable, sectionTableEnd - sectionTable))
        throw VerificationError("the file ends inside the section table");
    const std::uint64_t headersEnd = std::max(directoriesEnd, sectionTableEnd);

    if (certOffset % 8 != 0)
        throw VerificationError("the certificate table is not 8-byte aligned");
    if (certOffset < headersEnd)
        throw VerificationError("the certificate table overlaps the PE headers");
    if (certOffset + certSize != bytes.size())
        throw VerificationError("the certificate table does not end at the end of the file");
    // Section data inside the table would be loaded but not covered by the image digest.
    for (std::uint64_t s = sectionTable; s < sectionTableEnd; s += kSectionHeaderSize) {
        const std::uint64_t rawSize = bytes.u32(s + 16, "the section table");
        const std::uint64_t rawOffset = bytes.u32(s + 20, "the section table");
        if (rawSize != 0 && rawOffset + rawSize > certOffset)
            throw VerificationError("a section's data runs into the certificate table");
    }

    if (certSize < kWinCertificateHeaderSize)
        throw VerificationError("the certificate table is too short for its header");
    const std::uint64_t certLength = bytes.u32(certOffset, "the certificate table");
    if (bytes.u16(certOffset + 4, "the certificate table") != kWinCertRevision2)
        throw VerificationError("the certificate table entry is not revision 2.0");
    if (bytes.u16(certOffset + 6, "the certificate table") != kWinCertTypePkcs7)
        throw VerificationError("the certificate table entry is not PKCS#7 signed data");
    if (certLength < kWinCertificateHeaderSize || certLength > certSize
        || (certLength + 7) / 8 * 8 != certSize)
        throw VerificationError("the certificate entry's length does not match the certificate table");

    const auto body = bytes.at(certOffset + kWinCertificateHeaderSize,
                               certLength - kWinCertificateHeaderSize, "the certificate entry");
    const auto der = readDerHeader(body);
    if (!der || der->tag != 0x30)
        throw VerificationError("the certificate entry does not hold a DER SEQUENCE");
    const std::uint64_t derEnd = certOffset + kWinCertificateHeaderSize + der->headerLength + der->contentLength;
    const auto padding = bytes.at(derEnd, bytes.size() - derEnd, "the certificate table");
    if (padding.size() >= 8 || std::any_of(padding.begin(), padding.end(), [](unsigned char b) { return b != 0; }))
        throw VerificationError("the signature is followed by data other than zero padding");

    const auto pkcs7 = body.first(der->headerLength + der->contentLength);
    result.pkcs7Der.assign(pkcs7.begin(), pkcs7.end());
    result.digestRanges = {{
        {0, toSize(checkSum)},
        {toSize(checkSum + 4), toSize(certEntry - (checkSum + 4))},
        {toSize(certEntry + 8), toSize(certOffset - (certEntry + 8))},
    }};
    return result;
}

namespace {

// ---------------------------------------------------------------------------
// OpenSSL objects

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* object) const noexcept { Free(object); }
};

struct CertStackFree {
    void operator()(STACK_OF(X509)* stack) const noexcept { sk_X509_free(stack); }  // certificates stay with the PKCS7
};
struct OpenSslFree {
    void operator()(unsigned char* data) const noexcept { OPENSSL_free(data); }
};

using AsnObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<&ASN1_OBJECT_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<&BIO_free>>;
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackFree>;
using DigestInfoPtr = std::unique_ptr<X509_SIG, Deleter<&X509_SIG_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<&EVP_MD_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, Deleter<&EVP_MD_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<&PKCS7_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<&X509_STORE_CTX_free>>;
using Utf8Ptr = std::unique_ptr<unsigned char, OpenSslFree>;

constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kSpcPeImageDataOid = "1.3.6.1.4.1.311.2.1.15";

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
        struct stat status {};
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
            ::madvise(const_cast<unsigned char*>(data_) + start, std::min(offset + length, size_) - start, MADV_DONTNEED);
    }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

Pkcs7Ptr decodePkcs7(const std::vector<unsigned char>& der)
{
    const unsigned char* cursor = der.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    if (!p7)  // the parser cut `der` to exactly one definite-length SEQUENCE
        failWithOpenSsl("the signature is not valid PKCS#7");
    return p7;
}

// What the signer vouches for: the SpcIndirectDataContent.
struct SignedContent {
    std::span<const unsigned char> value;  // the SEQUENCE's value: what PKCS7_verify digests
    DigestInfoPtr digestInfo;              // the image digest and its algorithm
};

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

    const ASN1_TYPE* contentType = PKCS7_get_signed_attribute(signerInfo, NID_pkcs9_contentType);
    if (contentType == nullptr || contentType->type != V_ASN1_OBJECT
        || OBJ_cmp(contentType->value.object, &spcIndirectData) != 0)
        throw VerificationError("the signed contentType attribute is not SpcIndirectDataContent");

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
    const std::span<const unsigned char> sequence(ASN1_STRING_get0_data(content->value.sequence),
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
                      const std::function<void(std::size_t, std::size_t)>& afterPiece,
                      const X509_SIG& digestInfo)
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

// Anchors come from the trust store only; the signature's own certificates
// may only fill in intermediates.
void checkChain(X509_STORE& store, X509& signer, PKCS7& p7)
{
    const StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), &store, &signer, p7.d.sign->cert) != 1
        || X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY) != 1)
        failWithOpenSsl("cannot set up the certificate chain check");
    if (X509_verify_cert(ctx.get()) != 1) {
        throw VerificationError(std::string("the signer's certificate chain is not trusted: ")
                                + X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
    }
}

void checkCodeSigningUsage(X509& signer)
{
    const std::uint32_t flags = X509_get_extension_flags(&signer);
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(&signer) & XKU_CODE_SIGN))
        throw VerificationError("the signer's certificate is not valid for code signing");
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(&signer) & KU_DIGITAL_SIGNATURE))
        throw VerificationError("the signer's certificate does not allow digitalSignature");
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
    return std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
}

void checkPublisher(const X509& signer, std::string_view publisher)
{
    const X509_NAME* subject = X509_get_subject_name(&signer);
    const auto commonName = uniqueNameEntry(*subject, NID_commonName, "commonName");
    const auto organization = uniqueNameEntry(*subject, NID_organizationName, "organizationName");
    if (commonName != publisher && organization != publisher)
        throw VerificationError("the signer \"" + commonName.value_or(organization.value_or(""))
                                + "\" is not the publisher \"" + std::string(publisher) + "\"");
}

void requirePublisher(std::string_view publisher)
{
    if (publisher.empty())
        throw VerificationError("no publisher is configured, so no installer can be trusted");
}

}  // namespace

void InstallerVerifier::StoreFree::operator()(X509_STORE* store) const noexcept
{
    X509_STORE_free(store);
}

InstallerVerifier::InstallerVerifier(std::string caFile)
    : store_(X509_STORE_new())
{
    const ErrorQueueReset errors;
    if (!store_)
        failWithOpenSsl("cannot create a certificate store");
    const int loaded = caFile.empty() ? X509_STORE_set_default_paths(store_.get())
                                      : X509_STORE_load_file(store_.get(), caFile.c_str());
    if (loaded != 1)
        failWithOpenSsl("cannot load the trust store \"" + caFile + "\"");
}

void InstallerVerifier::verify(int fd, std::string_view publisher) const
{
    requirePublisher(publisher);  // before reading a possibly large file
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
    checkChain(*store_, *signer, *p7);
    checkCodeSigningUsage(*signer);
    checkPublisher(*signer, publisher);
}

}  // namespace updater
