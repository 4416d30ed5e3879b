#pragma once

// The OpenSSL objects the verifier holds, each owned through CHandle, and the few helpers every
// part of it shares: OpenSSL's error queue turned into a VerificationError, object identifiers,
// and which digests count as strong.

#include "updater/c_handle.h"
#include "updater/pe_image.h"

#include <string>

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

// What OpenSSL names as macros, as functions a deleter can call.
inline void freeCertStack(STACK_OF(X509) * stack)
{
    sk_X509_free(stack); // the certificates stay with whoever owns them
}
inline void freeCertStackAndCertificates(STACK_OF(X509) * stack)
{
    sk_X509_pop_free(stack, X509_free);
}
inline void freeOpenSslBytes(unsigned char* bytes)
{
    OPENSSL_free(bytes);
}

using AlgorithmPtr = CHandle<X509_ALGOR, &X509_ALGOR_free>;
using AsnObjectPtr = CHandle<ASN1_OBJECT, &ASN1_OBJECT_free>;
using BioPtr = CHandle<BIO, &BIO_free_all>;
using CertStackPtr = CHandle<STACK_OF(X509), &freeCertStack>;
using DigestInfoPtr = CHandle<X509_SIG, &X509_SIG_free>;
using EssSigningCertPtr = CHandle<ESS_SIGNING_CERT, &ESS_SIGNING_CERT_free>;
using EssSigningCertV2Ptr = CHandle<ESS_SIGNING_CERT_V2, &ESS_SIGNING_CERT_V2_free>;
using ExtendedKeyUsagePtr = CHandle<EXTENDED_KEY_USAGE, &EXTENDED_KEY_USAGE_free>;
using GeneralNamesPtr = CHandle<GENERAL_NAMES, &GENERAL_NAMES_free>;
using MdCtxPtr = CHandle<EVP_MD_CTX, &EVP_MD_CTX_free>;
using MdPtr = CHandle<EVP_MD, &EVP_MD_free>;
using OpenSslBytesPtr = CHandle<unsigned char, &freeOpenSslBytes>;
using OwnedCertStackPtr = CHandle<STACK_OF(X509), &freeCertStackAndCertificates>;
using PkeyPtr = CHandle<EVP_PKEY, &EVP_PKEY_free>;
using PkeyCtxPtr = CHandle<EVP_PKEY_CTX, &EVP_PKEY_CTX_free>;
using Pkcs7Ptr = CHandle<PKCS7, &PKCS7_free>;
using SignerInfoPtr = CHandle<PKCS7_SIGNER_INFO, &PKCS7_SIGNER_INFO_free>;
using StoreCtxPtr = CHandle<X509_STORE_CTX, &X509_STORE_CTX_free>;
using TstInfoPtr = CHandle<TS_TST_INFO, &TS_TST_INFO_free>;

// The oldest queued OpenSSL error as text; empties the queue.
inline std::string takeOpenSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "no detail from OpenSSL";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

[[noreturn]] inline void failWithOpenSsl(const std::string& what)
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

inline AsnObjectPtr makeOid(const char* dotted)
{
    AsnObjectPtr oid(OBJ_txt2obj(dotted, 1));
    if (!oid)
        failWithOpenSsl("cannot create an object identifier");
    return oid;
}

inline std::string oidText(const ASN1_OBJECT* oid)
{
    char text[128];
    return oid != nullptr && OBJ_obj2txt(text, sizeof text, oid, 1) > 0 ? text : "(none)";
}

inline bool isStrongDigest(const ASN1_OBJECT* algorithm)
{
    const int nid = OBJ_obj2nid(algorithm);
    return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
}

} // namespace mixtrel::updater
