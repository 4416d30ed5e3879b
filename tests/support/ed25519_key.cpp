/*
 * Makes a fresh Ed25519 key pair with OpenSSL and turns its id and signatures into text. The
 * constructor fills the key handle and the raw public bytes from one pair; id() hashes the bytes
 * and signature() signs with the handle, so the two belong together. Failure to make the key, hash
 * or sign throws std::runtime_error.
 */
#include "tests/support/ed25519_key.h"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

namespace testsupport {

using mixtrel::updater::MdCtxPtr;
using mixtrel::updater::PkeyCtxPtr;

std::span<const unsigned char> asBytes(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::string hex(std::span<const unsigned char> bytes)
{
    std::string out;
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    for (const unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

std::string base64(std::span<const unsigned char> bytes)
{
    // Four characters for each started group of three bytes, plus a terminating zero: 32 bytes
    // need 4 * 11 + 1 = 45, and the resize leaves 44.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length
        = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::array<unsigned char, 32> sha256(std::span<const unsigned char> bytes)
{
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot take a SHA-256");
    return digest;
}

Ed25519Key::Ed25519Key()
{
    const PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_generate(context.get(), &made) != 1)
        throw std::runtime_error("cannot make an Ed25519 key");
    // From here key_ owns the key and frees it.
    key_.reset(made);
    std::size_t length = raw_.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw_.data(), &length) != 1 || length != raw_.size())
        throw std::runtime_error("cannot take the public key");
}

std::string Ed25519Key::id() const
{
    const auto digest = sha256(raw_);
    // Eight bytes give 16 hex digits.
    return hex(std::span(digest).first(8));
}

std::string Ed25519Key::signature(std::string_view bytes) const
{
    const MdCtxPtr context(EVP_MD_CTX_new());
    std::array<unsigned char, 64> signature{};
    std::size_t length = signature.size();
    // The digest stays null because Ed25519 does its own hashing and takes the message in one
    // call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1
        || EVP_DigestSign(context.get(), signature.data(), &length, asBytes(bytes).data(), bytes.size()) != 1)
        throw std::runtime_error("cannot sign");
    return base64(signature);
}

} // namespace testsupport
