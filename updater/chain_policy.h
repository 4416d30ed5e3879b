#pragma once

// Who may sign: what a SignerInfo must carry and how it must fit its certificate, the chain from
// that certificate to the trust store judged in one verification, the usages the chain's CAs
// allow, and the signer's name and key. The file's signer and the time-stamping authorities are
// judged by the same rules. Each check throws VerificationError saying what failed.

#include "updater/openssl_handles.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mixtrel::updater {

// OpenSSL's PKCS#7 verification leaves the signed contentType attribute unread: it must be there
// and name what the SignerInfo vouches for.
void requireContentTypeAttribute(const PKCS7_SIGNER_INFO& signer, const ASN1_OBJECT& expected,
                                 const std::string& failure);

// The SignerInfo's digest is SHA-256 or stronger; `what` names the signature in the failure.
void requireStrongSignerDigest(PKCS7_SIGNER_INFO& signer, const std::string& what);

// A SignerInfo's signature algorithm must be one its certificate's key makes over its digest
// algorithm: OpenSSL's PKCS#7 verification reads only the key and the digest, so the identifier
// would otherwise claim anything.
void requireFittingSignatureAlgorithm(PKCS7_SIGNER_INFO& signer, X509& certificate, const std::string& what);

// Builds the chain from `certificate` to an anchor of the store (`untrusted` may only fill in
// intermediates) and judges it in one verification: every certificate valid at the moment (now
// when empty), OpenSSL's security level 2, the purpose and, when `crls`, every certificate
// covered by a CRL of the store and not revoked. Throws with `what` and OpenSSL's reason;
// returns the chain.
OwnedCertStackPtr checkChain(X509_STORE& store, X509& certificate, STACK_OF(X509) * untrusted, int purpose,
                             std::optional<std::time_t> at, bool crls, const std::string& what);

// Every CA of the chain that lists extended key usages must allow `usage` (or any usage).
void checkCaUsages(STACK_OF(X509) & chain, std::uint32_t usage, const char* purpose);

// The signer lists codeSigning, allows digitalSignature, is no CA, and every CA of its chain
// that lists usages allows code signing.
void checkCodeSigningUsage(X509& signer, STACK_OF(X509) & chain);

// Refuses an empty publisher (SettingError): nothing could be trusted.
void requirePublisher(std::string_view publisher);

// The publisher as the platform shows it, the commonName or else the organizationName, must be
// `publisher` exactly.
void checkPublisher(const X509& signer, std::string_view publisher);

// Whether the signer is marked for lifetime signing, which Windows judges at the current time,
// time stamp or not.
bool isLifetimeSigner(X509& signer);

// The SHA-256 of the signer's SubjectPublicKeyInfo must be one of `pins` (lower-case hex); no
// pins take any key.
void checkKeyPin(X509& signer, const std::vector<std::string>& pins);

// Whether the store holds any CRL, so that chains are checked against CRLs.
bool holdsCrls(X509_STORE& store);

} // namespace mixtrel::updater
