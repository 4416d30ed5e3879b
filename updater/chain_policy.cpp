#include "updater/chain_policy.h"

#include <algorithm>
#include <span>

namespace mixtrel::updater {
namespace {

constexpr const char* kLifetimeSigningOid = "1.3.6.1.4.1.311.10.3.13";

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
    const OpenSslBytesPtr owner(utf8);
    if (length < 0)
        failWithOpenSsl(std::string("cannot read the signer's ") + label);
    const std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    if (text.find('\0') != std::string::npos)
        throw VerificationError(std::string("the signer's ") + label + " holds a NUL character");
    return text;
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

} // namespace

void requireContentTypeAttribute(const PKCS7_SIGNER_INFO& signer, const ASN1_OBJECT& expected,
                                 const std::string& failure)
{
    const ASN1_TYPE* contentType = PKCS7_get_signed_attribute(&signer, NID_pkcs9_contentType);
    if (contentType == nullptr || contentType->type != V_ASN1_OBJECT
        || OBJ_cmp(contentType->value.object, &expected) != 0)
        throw VerificationError(failure);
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

// Taken are the key's own algorithm (rsaEncryption, which CMS allows with any digest, or
// id-ecPublicKey, which Windows writes for ECDSA signers) and the signature algorithms for that
// kind of key whose digest is the SignerInfo's. The file's signer, the RFC 3161 token's and the
// countersigner are all judged by this.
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

// One chain passes every rule, so no twin of a certificate can answer one rule while the other
// answers the rest.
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

// A CA for TLS servers only must not vouch for code or for time stamps.
void checkCaUsages(STACK_OF(X509) & chain, std::uint32_t usage, const char* purpose)
{
    for (int i = 1; i < sk_X509_num(&chain); ++i) {
        X509* ca = sk_X509_value(&chain, i);
        if ((X509_get_extension_flags(ca) & EXFLAG_XKUSAGE)
            && !(X509_get_extended_key_usage(ca) & (usage | XKU_ANYEKU)))
            throw VerificationError("the CA \"" + subjectText(*ca) + "\" in the chain does not allow " + purpose);
    }
}

// OpenSSL 3.0 has no code-signing purpose, so the chain is checked for any purpose and the
// usages here.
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

void requirePublisher(std::string_view publisher)
{
    if (publisher.empty())
        throw SettingError(SettingError::Setting::Publisher, "no publisher is configured, so no installer can be trusted");
}

void checkPublisher(const X509& signer, std::string_view publisher)
{
    const X509_NAME* subject = X509_get_subject_name(&signer);
    const auto commonName = uniqueNameEntry(*subject, NID_commonName, "commonName");
    const auto organization = uniqueNameEntry(*subject, NID_organizationName, "organizationName");
    const std::string shown = commonName.value_or(organization.value_or(""));
    if (shown != publisher)
        throw VerificationError("the signer \"" + shown + "\" is not the publisher \"" + std::string(publisher) + "\"");
}

bool isLifetimeSigner(X509& signer)
{
    const ExtendedKeyUsagePtr usages(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(&signer, NID_ext_key_usage, nullptr, nullptr)));
    if (!usages)
        return false;
    const AsnObjectPtr lifetimeSigning = makeOid(kLifetimeSigningOid);
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i)
        if (OBJ_cmp(sk_ASN1_OBJECT_value(usages.get(), i), lifetimeSigning.get()) == 0)
            return true;
    return false;
}

void checkKeyPin(X509& signer, const std::vector<std::string>& pins)
{
    if (pins.empty())
        return;
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(&signer), &der);
    const OpenSslBytesPtr owner(der);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (length <= 0
        || EVP_Digest(der, static_cast<std::size_t>(length), digest, &digestLength, EVP_sha256(), nullptr) != 1)
        failWithOpenSsl("cannot hash the signer's public key");
    const std::string key = hex({digest, digestLength});
    if (std::find(pins.begin(), pins.end(), key) == pins.end())
        throw VerificationError("the signer's key " + key + " is not one of the pinned keys");
}

bool holdsCrls(X509_STORE& store)
{
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(&store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_CRL)
            return true;
    return false;
}

} // namespace mixtrel::updater
