#include "updater/timestamp_check.h"

#include "updater/chain_policy.h"
#include "updater/pe_bytes.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace mixtrel::updater {
namespace {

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
        const EssSigningCertV2Ptr ids(d2i_ESS_SIGNING_CERT_V2(nullptr, &cursor, length));
        result = ids ? OSSL_ESS_check_signing_certs(nullptr, ids.get(), chain.get(), 1) : 0;
    } else {
        const EssSigningCertPtr ids(d2i_ESS_SIGNING_CERT(nullptr, &cursor, length));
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
    const AlgorithmPtr algorithm(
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
    const GeneralNamesPtr alternatives(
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
    // The versions are signed by nobody and read by OpenSSL never, so only this holds them to
    // what RFC 5652 (5.1, 5.3) fixes for a token: SignedData 3, its content being TSTInfo, not
    // data; SignerInfo 1, for a signer named by issuer and serial, the one form this parser reads
    // (3 goes with a subjectKeyIdentifier). osslsigncode, which decodes the token as CMS,
    // refuses a version beyond 32 bits and takes any other.
    if (!hasVersion(token->d.sign->version, {3}))
        throw VerificationError("the RFC 3161 time stamp's SignedData is not version 3");
    if (!hasVersion(tokenSigner.version, {1}))
        throw VerificationError("the RFC 3161 time stamp's SignerInfo is not version 1");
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
    // PKCS #7 (RFC 2315, 9.2) fixes a SignerInfo's version at 1, and every authority of this
    // older kind writes 1. osslsigncode calls one beyond 32 bits a corrupt time stamp, though it
    // goes on to accept the file.
    if (!hasVersion(counter->version, {1}))
        throw VerificationError("the countersignature's SignerInfo is not version 1");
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
    const BioPtr digesting(BIO_new(BIO_f_md()));
    BioPtr source(BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size())));
    if (!digesting || !source || !md || BIO_set_md(digesting.get(), md.get()) != 1)
        failWithOpenSsl("cannot set up the countersignature check");
    BIO_push(digesting.get(), source.release()); // the chain owns it now, freed with `digesting`
    unsigned char buffer[256];
    while (BIO_read(digesting.get(), buffer, sizeof buffer) > 0) { }
    if (PKCS7_signatureVerify(digesting.get(), &p7, counter.get(), authority) != 1)
        failWithOpenSsl("the countersignature does not verify");

    const OwnedCertStackPtr chain = checkChain(store, *authority, p7.d.sign->cert, X509_PURPOSE_TIMESTAMP_SIGN, at,
                                               crls, "the countersigner's certificate chain");
    checkCaUsages(*chain, XKU_TIMESTAMP, "time stamping");
    return *at;
}

} // namespace

bool hasVersion(const ASN1_INTEGER* version, std::initializer_list<std::int64_t> allowed)
{
    std::int64_t value = 0;
    if (version == nullptr || ASN1_INTEGER_get_int64(&value, version) != 1) {
        ERR_clear_error();
        return false;
    }
    return std::ranges::find(allowed, value) != allowed.end();
}

std::optional<std::time_t> verifyTimestamp(PKCS7& p7, PKCS7_SIGNER_INFO& signer, X509_STORE& store, bool crls)
{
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
            at = isRfc3161 ? verifyRfc3161Token(sequenceOf(*value, "RFC 3161 time stamp"), signer, store, crls)
                           : verifyCountersignature(sequenceOf(*value, "countersignature"), p7, signer, store, crls);
        }
    }
    return at;
}

} // namespace mixtrel::updater
