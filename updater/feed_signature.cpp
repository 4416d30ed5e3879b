// The feed's signature: pinned keys, their ids, and the signature line checked against them.
#include "updater/feed_signature.h"

#include "updater/feed_error.h"
#include "updater/openssl_handles.h"
#include "updater/text_encoding.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

#include <openssl/evp.h>

namespace mixtrel::updater {
namespace {

// A failed call and a digest of any length but 32 both throw, so the zeroed array can never go
// back to feedKeyId as if it were a hash.
std::array<unsigned char, 32> sha256Of(std::span<const unsigned char> bytes)
{
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1
        || length != digest.size())
        throw std::runtime_error("OpenSSL cannot compute SHA-256");
    return digest;
}

bool ed25519Verifies(const Ed25519PublicKey& key, std::span<const unsigned char> bytes, const Ed25519Signature& signature)
{
    const ErrorQueueReset errors;
    const PkeyPtr publicKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!publicKey)
        return false; // not a point of the curve: nothing verifies under it
    const MdCtxPtr context(EVP_MD_CTX_new());
    if (!context)
        throw std::bad_alloc();
    // Ed25519 hashes the message itself, so no digest is named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        throw std::runtime_error("OpenSSL cannot verify Ed25519 signatures");
    // Only 1 means the signature matches. OpenSSL may also return 0 or a negative value, and a
    // plain conversion to bool would take the negative one for a match.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), bytes.data(), bytes.size()) == 1;
}

} // namespace

std::string feedKeyId(const Ed25519PublicKey& raw)
{
    const auto digest = sha256Of(raw);
    // 8 bytes give 16 hex digits, the length that decodeHex<8> in verifyFeedSignature reads back
    // from the signature line.
    return toHex(std::span(digest).first(8));
}

PinnedKey pinnedKey(const Ed25519PublicKey& raw)
{
    return {raw, feedKeyId(raw)};
}

PinnedKey parsePinnedKey(std::string_view text)
{
    text = trimmed(text);
    Ed25519PublicKey raw{};
    // Hex goes first, but the two forms cannot be mixed up: 64 hex digits are also base64 letters,
    // yet as base64 they would give 48 bytes and fail the size check below.
    if (const auto hex = decodeHex<32>(text)) {
        raw = *hex;
    } else if (const auto bytes = decodeBase64(text); bytes && bytes->size() == raw.size()) {
        std::copy(bytes->begin(), bytes->end(), raw.begin());
    } else {
        throw std::invalid_argument("a public key must be the base64 (44 characters) or hex (64) of a raw 32-byte "
                                    "Ed25519 key");
    }
    return pinnedKey(raw);
}

std::string verifyFeedSignature(std::span<const unsigned char> bytes, std::span<const unsigned char> signature,
                                const std::vector<PinnedKey>& keys)
{
    // The limit itself still passes: 65536 bytes are read on, 65537 are refused with both numbers
    // as details.
    if (bytes.size() > kMaxFeedSize)
        refuse(FeedReason::FeedTooLarge, {std::to_string(bytes.size()), std::to_string(kMaxFeedSize)});
    if (signature.size() > kMaxFeedSignatureSize)
        refuse(FeedReason::SignatureFileTooLong);
    // A view into the caller's bytes, not a copy. Trimming takes off the line feed that
    // formatFeedSignature adds, and leaves a file of blanks as empty as one of no bytes.
    const std::string_view line
        = trimmed(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
    if (line.empty())
        refuse(FeedReason::NotSigned);

    const std::size_t space = line.find(' ');
    // Each step yields nullopt if the one before it failed, so a missing space, a bad id and bad
    // base64 all end in the one refusal below.
    const auto id = space == std::string_view::npos ? std::nullopt : decodeHex<8>(line.substr(0, space));
    const auto decoded = id ? decodeBase64(line.substr(space + 1)) : std::nullopt;
    if (!decoded || decoded->size() != Ed25519Signature().size())
        refuse(FeedReason::SignatureLineMalformed);
    Ed25519Signature signatureBytes{};
    std::copy(decoded->begin(), decoded->end(), signatureBytes.begin());

    // Written anew from the decoded bytes, so it is spelled just as feedKeyId spells the ids it is
    // compared with.
    const std::string keyId = toHex(*id);
    bool pinned = false;
    for (const PinnedKey& key : keys) {
        if (feedKeyId(key.raw) != keyId) // from the key itself, whatever its id field says
            continue;
        pinned = true;
        // A failed check does not end the loop: an id is only 8 bytes of a hash, so another pinned
        // key could share it and still verify.
        if (ed25519Verifies(key.raw, bytes, signatureBytes))
            return keyId;
    }
    if (!pinned)
        refuse(FeedReason::KeyNotPinned, {keyId});
    refuse(FeedReason::SignatureDoesNotVerify, {keyId});
}

std::string formatFeedSignature(std::string_view keyId, const Ed25519Signature& signature)
{
    // The id is written as given; verifyFeedSignature reads the line back only if it is 16 hex
    // digits.
    return std::string(keyId) + " " + encodeBase64(signature) + "\n";
}
} // namespace mixtrel::updater
