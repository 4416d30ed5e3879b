/*
 * Accepts an installer by returning and rejects it by throwing at the first broken rule. The
 * overloads for a descriptor or a path map the file and pass its bytes to the private verifyImage,
 * where the checks form a chain: the bytes must hash to the digest in the signed content, the
 * signer's signature must cover that content, and the signer's certificate must lead to the trust
 * store. Publisher, key pins and version floor come last. The signed content, signer and
 * SignerInfo all point into one decoded PKCS7 object, which must outlive them. The shape check has
 * to run first, since later steps dereference what it has tested.
 */
#include "updater/authenticode.h"

#include "platform/unique_handle.h"
#include "updater/chain_policy.h"
#include "updater/openssl_handles.h"
#include "updater/pe_bytes.h"
#include "updater/timestamp_check.h"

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

namespace mixtrel::updater {
namespace {

constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kSpcPeImageDataOid = "1.3.6.1.4.1.311.2.1.15";

// An open file mapped read-only. Hashing walks it in pieces and hands each piece back to the
// system afterwards, so a large installer never sits in memory as a whole.
class MappedFile {
public:
    // Borrows the descriptor: the mapping does not depend on it staying open, and the destructor
    // only unmaps.
    explicit MappedFile(int fd)
    {
        struct stat status { };
        if (::fstat(fd, &status) != 0)
            throw VerificationError(std::string("cannot read the file: ") + std::strerror(errno));
        if (!S_ISREG(status.st_mode))
            throw VerificationError("not a regular file");
        // A negative size would become a huge unsigned number here and be refused too. A file of
        // exactly kMaxInstallerSize still passes.
        if (static_cast<std::uintmax_t>(status.st_size) > kMaxInstallerSize)
            throw VerificationError("the file is too large to be an installer");
        size_ = static_cast<std::size_t>(status.st_size);
        // mmap refuses a length of zero, so an empty file is left unmapped and bytes() returns an
        // empty span for the PE parser to judge.
        if (size_ > 0) {
            void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (data == MAP_FAILED)
                throw VerificationError(std::string("cannot read the file: ") + std::strerror(errno));
            data_ = static_cast<const unsigned char*>(data);
        }
    }
    // A copy would unmap the same pages a second time.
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
        // madvise wants a page-aligned start, so it is rounded down: with 4096-byte pages, offset
        // 10000 becomes 8192. Dropping a few bytes before the offset does no harm, because a
        // read-only file mapping reads them in again on the next access.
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
    // d2i_PKCS7 advances the pointer it is given, so it gets a copy.
    const unsigned char* cursor = der.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    if (!p7) // the parser cut `der` to exactly one definite-length SEQUENCE
        failWithOpenSsl("the signature is not valid PKCS#7");
    return p7;
}

// What the signer vouches for: the SpcIndirectDataContent.
struct SignedContent {
    // This is a view into the PKCS7 object, not a copy, so it is valid only as long as that object
    // lives.
    std::span<const unsigned char> value; // the SEQUENCE's value: what PKCS7_verify digests
    DigestInfoPtr digestInfo; // the image digest and its algorithm
};

// SignedData carrying SpcIndirectDataContent with one signer whose signed
// contentType attribute says the same.
void checkSignedDataShape(PKCS7& p7, const ASN1_OBJECT& spcIndirectData)
{
    // The type is tested first because `d` is a union: d.sign means something only for SignedData.
    if (OBJ_obj2nid(p7.type) != NID_pkcs7_signed || p7.d.sign == nullptr || p7.d.sign->contents == nullptr)
        throw VerificationError("the signature is not PKCS#7 SignedData");
    if (OBJ_cmp(p7.d.sign->contents->type, &spcIndirectData) != 0)
        throw VerificationError("the signed content is not SpcIndirectDataContent");

    // All announced digests must be strong; an unknown one would also lead PKCS7_verify
    // into an OpenSSL 3.0 error path that leaks a BIO.
    const STACK_OF(X509_ALGOR)* digests = p7.d.sign->md_algs;
    // An empty list would pass the loop below without a single digest having been looked at.
    if (digests == nullptr || sk_X509_ALGOR_num(digests) == 0)
        throw VerificationError("the signature names no digest algorithm");
    for (int i = 0; i < sk_X509_ALGOR_num(digests); ++i) {
        const ASN1_OBJECT* digest = nullptr;
        X509_ALGOR_get0(&digest, nullptr, nullptr, sk_X509_ALGOR_value(digests, i));
        if (digest == nullptr || !isStrongDigest(digest))
            throw VerificationError("the signature's digest algorithms include one weaker than SHA-256");
    }

    STACK_OF(PKCS7_SIGNER_INFO)* signerInfos = PKCS7_get_signer_info(&p7);
    // signerCertificate and signerInfo rely on this count; signerInfo takes entry 0 without
    // testing it again.
    if (signerInfos == nullptr || sk_PKCS7_SIGNER_INFO_num(signerInfos) != 1)
        throw VerificationError("the signature must have exactly one signer");
    PKCS7_SIGNER_INFO* signerInfo = sk_PKCS7_SIGNER_INFO_value(signerInfos, 0);
    // Nobody signs the versions and neither OpenSSL nor osslsigncode reads them (it takes any
    // value); they are held to what real signers write, so that nothing no signer makes passes.
    // SignedData: 1, as Authenticode has it, or 3, which CMS libraries give this content type
    // (RFC 5652, 5.1) and Windows accepts. SignerInfo: 1, a signer named by issuer and serial.
    if (!hasVersion(p7.d.sign->version, {1, 3}))
        throw VerificationError("the signature's SignedData is neither version 1 nor version 3");
    if (!hasVersion(signerInfo->version, {1}))
        throw VerificationError("the signature's SignerInfo is not version 1");

    // The content type compared above lies outside the signed attributes. This one lies inside
    // them, so the signer has vouched for it.
    requireContentTypeAttribute(*signerInfo, spcIndirectData,
                                "the signed contentType attribute is not SpcIndirectDataContent");

    // The SignerInfo names its digest itself, and nothing forces that name to appear in the list
    // checked above, so it is judged separately.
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
    // checkSignedDataShape must have run: it proves that `contents` exists and has a type OpenSSL
    // does not know, which is why the content is found in d.other.
    const ASN1_TYPE* content = p7.d.sign->contents->d.other;
    if (content == nullptr || content->type != V_ASN1_SEQUENCE || content->value.sequence == nullptr)
        throw VerificationError("the signature does not carry its SpcIndirectDataContent");
    // For a SEQUENCE kept as ASN1_TYPE, OpenSSL stores the full encoding, tag and length included,
    // so the header has to be stripped by hand.
    const std::span<const unsigned char> sequence(
        ASN1_STRING_get0_data(content->value.sequence),
        static_cast<std::size_t>(ASN1_STRING_length(content->value.sequence)));
    const auto outer = readDerHeader(sequence);
    // The header and content must fill the buffer exactly: bytes 30 05 followed by five more give
    // 2 + 5 = 7, and an eighth byte would be refused.
    if (!outer || outer->tag != 0x30 || outer->headerLength + outer->contentLength != sequence.size())
        throw VerificationError("the SpcIndirectDataContent is not a DER SEQUENCE");
    SignedContent result{sequence.subspan(outer->headerLength), nullptr};

    const auto data = readDerHeader(result.value);
    if (!data || data->tag != 0x30)
        throw VerificationError("the SpcIndirectDataContent has no data attribute");
    // Only the OID at the front of the attribute is decoded; whatever follows it there is skipped
    // by length below.
    const unsigned char* cursor = result.value.data() + data->headerLength;
    const AsnObjectPtr dataType(d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(data->contentLength)));
    if (!dataType || OBJ_cmp(dataType.get(), makeOid(kSpcPeImageDataOid).get()) != 0)
        throw VerificationError("the signed data is not a PE image");

    // The DigestInfo starts right after the attribute: a 2-byte header and 23 bytes of content put
    // it at offset 25.
    const auto digestInfo = result.value.subspan(data->headerLength + data->contentLength);
    cursor = digestInfo.data();
    result.digestInfo.reset(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(digestInfo.size())));
    // The cursor must stop exactly at the end, so extra bytes after the DigestInfo are refused.
    if (!result.digestInfo || cursor != digestInfo.data() + digestInfo.size())
        failWithOpenSsl("the SpcIndirectDataContent does not end with one DigestInfo");
    return result;
}

// Feeds the ranges chosen by the PE parser into one running digest, so their order matters. A
// match proves only that the file fits `digestInfo`; that the signer vouches for `digestInfo` is
// proved by checkContentSignature.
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
    // Pieces of 8 MiB: a range of 20 MiB is hashed as 8, 8 and 4. The size affects memory use, not
    // the digest.
    constexpr std::size_t kPiece = 8u << 20;
    for (const ByteRange& range : signature.digestRanges) {
        for (std::size_t done = 0; done < range.length; done += kPiece) {
            const std::size_t piece = std::min(kPiece, range.length - done);
            if (EVP_DigestUpdate(ctx.get(), image.data() + range.offset + done, piece) != 1)
                failWithOpenSsl("cannot compute the image digest");
            // Told only once the piece is hashed, so its pages can be dropped. The image stays
            // readable afterwards, which checkVersion needs.
            if (afterPiece)
                afterPiece(range.offset + done, piece);
        }
    }
    unsigned char actual[EVP_MAX_MD_SIZE];
    unsigned int actualLength = 0;
    if (EVP_DigestFinal_ex(ctx.get(), actual, &actualLength) != 1)
        failWithOpenSsl("cannot compute the image digest");

    // The lengths are compared first, so that the comparison cannot read past the end of a shorter
    // expected digest.
    if (ASN1_STRING_length(expected) != static_cast<int>(actualLength)
        || CRYPTO_memcmp(actual, ASN1_STRING_get0_data(expected), actualLength) != 0)
        throw VerificationError("the file's contents do not match the signed image digest");
}

// The signer's signature over the content; the chain is checked separately
// because OpenSSL 3.0 has no code-signing purpose.
void checkContentSignature(PKCS7& p7, std::span<const unsigned char> signedValue)
{
    // The BIO reads straight from `signedValue` without copying it, so the PKCS7 object behind
    // that span must stay alive.
    const BioPtr content(BIO_new_mem_buf(signedValue.data(), static_cast<int>(signedValue.size())));
    if (!content)
        failWithOpenSsl("cannot wrap the signed content");
    // PKCS7_NOVERIFY leaves out only the certificate chain; the content's digest and the signature
    // are still checked. The content is passed explicitly, without its outer header, because that
    // is the form the signer hashed.
    if (PKCS7_verify(&p7, nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY) != 1)
        failWithOpenSsl("the PKCS#7 signature does not verify");
}

// Only the stack is freed here. The certificate still belongs to `p7`, so the returned pointer
// must not be freed or used after `p7` is gone.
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

std::string versionText(const FileVersion& version)
{
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "."
           + std::to_string(version[3]);
}

void checkVersion(std::span<const unsigned char> image, const AuthenticodeSignature& signature,
                  const std::optional<FileVersion>& newerThan)
{
    // Without a floor the version is not read at all, so an installer lacking a version resource
    // is refused only when a floor is set.
    if (!newerThan)
        return;
    const std::optional<FileVersion> version = readPeFileVersion(image, signature);
    if (!version)
        throw VerificationError("the installer carries no version resource, so it may be older than this program");
    if (*version <= *newerThan)
        throw VerificationError("the installer's version " + versionText(*version) + " is not newer than "
                                + versionText(*newerThan));
}

} // namespace

std::vector<std::string> parseKeyPins(std::string_view text)
{
    std::vector<std::string> pins;
    while (!text.empty()) {
        // Without another ";" find returns npos, and the minimum makes the rest of the text the
        // last item.
        const std::size_t end = std::min(text.find(';'), text.size());
        std::string pin;
        // Blanks are dropped even inside a pin, so a hash written in groups is accepted. Lower
        // case is needed because checkKeyPin compares with lower-case hex as plain strings.
        for (const char c : text.substr(0, end))
            if (c != ' ' && c != '\t')
                pin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The minimum keeps the cut within the text. For "ab;cd" the first round removes 3
        // characters and leaves "cd"; the second would also remove 3 but is held to 2.
        text.remove_prefix(std::min(end + 1, text.size()));
        // Doubled or trailing separators are harmless. Text of only blanks and ";" yields an empty
        // list, which checkKeyPin takes as "any key".
        if (pin.empty())
            continue;
        if (pin.size() != 64 || pin.find_first_not_of("0123456789abcdef") != std::string::npos)
            throw SettingError(SettingError::Setting::KeyPins, "the key pin \"" + pin + "\" is not a SHA-256 hash in hex");
        pins.push_back(pin);
    }
    return pins;
}

InstallerVerifier::InstallerVerifier(std::string caFile, Options options)
    : store_(X509_STORE_new())
    , options_(std::move(options))
{
    const ErrorQueueReset errors;
    const std::string file = caFile.empty() ? kSystemCaBundle : caFile;
    if (!store_)
        failWithOpenSsl("cannot create a certificate store");
    // A SettingError points to the configuration, while a VerificationError is about the
    // installer.
    if (X509_STORE_load_file(store_.get(), file.c_str()) != 1)
        throw SettingError(SettingError::Setting::TrustStore,
                           "cannot load the trust store \"" + file + "\" (" + takeOpenSslError() + ")");
    // Checked once after loading, because OpenSSL fails a chain when CRL checking is on and no CRL
    // is found.
    crls_ = holdsCrls(*store_);
    for (std::string& pin : options_.keyPins) {
        const std::vector<std::string> parsed = parseKeyPins(pin);
        // A blank entry parses to zero pins and "x;y" to two; both are refused, so a blank entry
        // cannot pass for a pin. Storing the parsed form gives checkKeyPin the spelling it
        // compares with.
        if (parsed.size() != 1)
            throw SettingError(SettingError::Setting::KeyPins, "a key pin must be one SHA-256 hash in hex");
        pin = parsed.front();
    }
}

void InstallerVerifier::verify(int fd, std::string_view publisher) const
{
    requirePublisher(publisher); // before reading a possibly large file
    // Must outlive the call below, since both the byte span and the callback refer to it.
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
    // From here on the open descriptor is judged, not the path, so putting another file at that
    // path no longer matters. A pipe or device that could be opened is refused by MappedFile.
    verify(fd.get(), publisher);
}

void InstallerVerifier::verifyImage(std::span<const unsigned char> image, std::string_view publisher) const
{
    // The empty callback turns off page release: this memory belongs to the caller and need not be
    // a file mapping.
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
    // Must precede readSignedContent and signerInfo, which follow pointers tested only here.
    checkSignedDataShape(*p7, *spcIndirectData);
    const SignedContent content = readSignedContent(*p7);
    // The digest compared here is still only a claim; the next step ties it to the signer's key.
    // Neither check is enough without the other.
    checkImageDigest(image, signature, afterPiece, *content.digestInfo);
    checkContentSignature(*p7, content.value);
    X509* signer = signerCertificate(*p7);
    PKCS7_SIGNER_INFO& info = signerInfo(*p7);
    requireFittingSignatureAlgorithm(info, *signer, "the signer");
    // Only the first signature counts, as in Windows' default check: a nested one (the
    // unauthenticated attribute 1.3.6.1.4.1.311.2.4.1) is never read, so it can neither vouch for
    // the file nor spoil it. osslsigncode judges each: it refuses a file whose nested signature
    // fails and accepts one whose nested signature alone verifies, the one kind of file the
    // differential fuzz finds accepted here and refused there.
    std::optional<std::time_t> stamped = verifyTimestamp(*p7, info, *store_, crls_);
    // A lifetime signer gets no extension from a time stamp: with the time cleared, checkChain
    // judges at the present moment. A certificate that expired last month with a stamp from last
    // year passes the date check normally, but not with this usage. The stamp has been verified by
    // then, so a bad one still fails the file.
    if (isLifetimeSigner(*signer))
        stamped.reset();
    // The certificates in the signature are passed as untrusted: they can help build the path, but
    // it must end in the store. The usage check below walks this same chain.
    const OwnedCertStackPtr chain = checkChain(*store_, *signer, p7->d.sign->cert, X509_PURPOSE_ANY, stamped, crls_,
                                               "the signer's certificate chain");
    checkCodeSigningUsage(*signer, *chain);
    checkPublisher(*signer, publisher);
    checkKeyPin(*signer, options_.keyPins);
    // Comes after the digest and signature checks, so the version compared is one the signer has
    // vouched for.
    checkVersion(image, signature, options_.newerThan);
}

} // namespace mixtrel::updater
