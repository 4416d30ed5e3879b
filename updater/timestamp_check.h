#pragma once

// The time stamp of an Authenticode signature: an RFC 3161 token over the signer's
// encryptedDigest, or the older countersignature. One that verifies, its authority's chain
// judged as every chain is, says when the file was signed; one that does not verify fails the
// whole signature.

#include "updater/openssl_handles.h"

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <optional>

namespace mixtrel::updater {

// The time of the time stamp that `signer`, the one SignerInfo of `p7`, carries among its
// unauthenticated attributes; nullopt when it carries none. A nested signature's time stamps stay
// inside it, unread. Throws VerificationError for a second time stamp or one that does not
// verify; `crls` as for checkChain.
std::optional<std::time_t> verifyTimestamp(PKCS7& p7, PKCS7_SIGNER_INFO& signer, X509_STORE& store, bool crls);

// Whether the version INTEGER of a SignedData or SignerInfo is one of `allowed`; one that does
// not fit 64 bits is none of them (a 32-bit decoder refuses it outright, as osslsigncode does).
bool hasVersion(const ASN1_INTEGER* version, std::initializer_list<std::int64_t> allowed);

} // namespace mixtrel::updater
