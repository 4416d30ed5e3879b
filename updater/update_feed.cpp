#include "updater/update_feed.h"
#include "updater/openssl_handles.h"

#include "platform/unique_handle.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace mixtrel::updater {
namespace {

// ---------------------------------------------------------------------------
// OpenSSL objects



// Leaves the thread's OpenSSL error queue empty whichever way a verification ends.
struct ErrorQueueReset {
    ErrorQueueReset() { ERR_clear_error(); }
    ~ErrorQueueReset() { ERR_clear_error(); }
    ErrorQueueReset(const ErrorQueueReset&) = delete;
    ErrorQueueReset& operator=(const ErrorQueueReset&) = delete;
};

[[noreturn]] void refuse(FeedErrorKind kind, const std::string& text)
{
    throw FeedError(kind, text);
}

std::string inQuotes(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

Sha256Digest sha256Of(std::span<const unsigned char> bytes)
{
    Sha256Digest digest{};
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
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), bytes.data(), bytes.size()) == 1;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

template <std::size_t N>
std::optional<std::array<unsigned char, N>> decodeHex(std::string_view text)
{
    if (text.size() != 2 * N)
        return std::nullopt;
    std::array<unsigned char, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return bytes;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The length of the UTF-8 sequence at text[at], or 0 when none starts there (RFC 3629, table 6).
std::size_t utf8SequenceAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
    const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(i) >= low && byte(i) <= high;
    };
    const unsigned lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead == 0xE0)
        return continuation(1, 0xA0) && continuation(2) ? 3 : 0;
    if (lead == 0xED) // no surrogates
        return continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;
    if (lead >= 0xE1 && lead <= 0xEF)
        return continuation(1) && continuation(2) ? 3 : 0;
    if (lead == 0xF0)
        return continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3)
        return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
    if (lead == 0xF4) // nothing above U+10FFFF
        return continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
    return 0;
}

void appendUtf8(std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// ---------------------------------------------------------------------------
// The feed's JSON
//
// A reader of its own for exactly one flat object of strings and integers, rather than a
// library: the updater's core carries no toolkit (Qt's JSON would tie it to Qt), the feed needs
// nothing more, and general parsers each settle duplicate keys, lone surrogates, a byte-order
// mark or nesting their own way, where this one refuses every one of them. It only ever reads
// bytes whose signature has verified, and those are at most kMaxFeedSize.

struct JsonValue {
    enum class Type { String, Integer, Other };
    Type type = Type::Other;
    std::string text; // the decoded string, the integer's digits, or what else it is
};

class FlatObjectReader {
public:
    FlatObjectReader(std::string_view text, std::span<const std::string_view> knownKeys)
        : text_(text)
        , knownKeys_(knownKeys)
    {
    }

    std::vector<std::pair<std::string, JsonValue>> read()
    {
        std::vector<std::pair<std::string, JsonValue>> fields;
        skipBlanks();
        expect('{');
        skipBlanks();
        if (peek() == '}') {
            ++at_;
        } else {
            for (;;) {
                skipBlanks();
                if (peek() != '"')
                    malformed("a field name in quotes");
                std::string key = readString();
                if (std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return field.first == key; }))
                    refuse(FeedErrorKind::DuplicateField, "the feed names the field " + inQuotes(key) + " twice");
                if (std::find(knownKeys_.begin(), knownKeys_.end(), key) == knownKeys_.end())
                    refuse(FeedErrorKind::UnknownField, "the feed has a field " + inQuotes(key) + " that this reader does not know");
                skipBlanks();
                expect(':');
                skipBlanks();
                JsonValue value = readValue(key);
                fields.emplace_back(std::move(key), std::move(value));
                skipBlanks();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect('}');
                break;
            }
        }
        skipBlanks();
        if (at_ != text_.size())
            malformed("nothing after the object");
        return fields;
    }

private:
    [[noreturn]] void malformed(const std::string& expected) const
    {
        refuse(FeedErrorKind::Malformed,
               "the feed is not one flat JSON object: at byte " + std::to_string(at_) + ", expected " + expected);
    }

    int peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }

    void expect(char c)
    {
        if (peek() != static_cast<unsigned char>(c))
            malformed(inQuotes(std::string(1, c)));
        ++at_;
    }

    void skipBlanks()
    {
        while (at_ < text_.size() && isBlank(text_[at_]))
            ++at_;
    }

    JsonValue readValue(const std::string& key)
    {
        const int c = peek();
        if (c == '"')
            return {JsonValue::Type::String, readString()};
        if (c == '-' || (c >= '0' && c <= '9'))
            return readNumber();
        for (const std::string_view literal : {"true", "false", "null"}) {
            if (text_.substr(at_, literal.size()) == literal) {
                at_ += literal.size();
                return {JsonValue::Type::Other, std::string(literal)};
            }
        }
        if (c == '[' || c == '{')
            refuse(FeedErrorKind::WrongType,
                   "the feed's " + inQuotes(key) + " holds an " + (c == '[' ? "array" : "object")
                       + "; the feed is one flat object of strings and integers");
        malformed("a value");
    }

    JsonValue readNumber()
    {
        const std::size_t start = at_;
        const auto digits = [&] {
            const std::size_t first = at_;
            while (peek() >= '0' && peek() <= '9')
                ++at_;
            return at_ - first;
        };
        if (peek() == '-')
            ++at_;
        if (peek() == '0') {
            ++at_;
            if (peek() >= '0' && peek() <= '9')
                malformed("a number without leading zeros");
        } else if (digits() == 0) {
            malformed("a digit");
        }
        bool integer = true;
        if (peek() == '.') {
            ++at_;
            if (digits() == 0)
                malformed("a digit after the decimal point");
            integer = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-')
                ++at_;
            if (digits() == 0)
                malformed("a digit in the exponent");
            integer = false;
        }
        std::string number(text_.substr(start, at_ - start));
        return integer ? JsonValue{JsonValue::Type::Integer, std::move(number)}
                       : JsonValue{JsonValue::Type::Other, "the number " + number};
    }

    std::uint32_t readHex4()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = at_ < text_.size() ? hexValue(text_[at_]) : -1;
            if (digit < 0)
                malformed("four hex digits after \\u");
            value = value * 16 + static_cast<std::uint32_t>(digit);
            ++at_;
        }
        return value;
    }

    std::string readString()
    {
        expect('"');
        std::string out;
        for (;;) {
            const int c = peek();
            if (c < 0)
                malformed("the end of the string");
            if (c == '"') {
                ++at_;
                return out;
            }
            if (c < 0x20)
                malformed("no control character inside a string");
            if (c != '\\') {
                const std::size_t length = utf8SequenceAt(text_, at_);
                if (length == 0)
                    malformed("UTF-8");
                out.append(text_.substr(at_, length));
                at_ += length;
                continue;
            }
            ++at_;
            const int escape = peek();
            ++at_;
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t codePoint = readHex4();
                if (codePoint >= 0xDC00 && codePoint <= 0xDFFF)
                    malformed("no low surrogate without a high one");
                if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                    if (text_.substr(at_, 2) != "\\u")
                        malformed("a low surrogate after a high one");
                    at_ += 2;
                    const std::uint32_t low = readHex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        malformed("a low surrogate after a high one");
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, codePoint);
                break;
            }
            default:
                --at_;
                malformed("one of the escapes \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u");
            }
        }
    }

    std::string_view text_;
    std::span<const std::string_view> knownKeys_;
    std::size_t at_ = 0;
};

constexpr std::array<std::string_view, 9> kFeedFields
    = {"product", "version", "published", "expires", "url", "size", "sha256", "notes", "minimumVersion"};

std::string_view typeName(const JsonValue& value)
{
    switch (value.type) {
    case JsonValue::Type::String: return "a string";
    case JsonValue::Type::Integer: return "an integer";
    case JsonValue::Type::Other: break;
    }
    return value.text;
}

const JsonValue* findField(const std::vector<std::pair<std::string, JsonValue>>& fields, std::string_view name)
{
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == name; });
    return found == fields.end() ? nullptr : &found->second;
}

const JsonValue& requiredField(const std::vector<std::pair<std::string, JsonValue>>& fields, std::string_view name)
{
    const JsonValue* value = findField(fields, name);
    if (value == nullptr)
        refuse(FeedErrorKind::MissingField, "the feed has no " + inQuotes(name));
    return *value;
}

const std::string& stringValue(const JsonValue& value, std::string_view name)
{
    if (value.type != JsonValue::Type::String)
        refuse(FeedErrorKind::WrongType,
               "the feed's " + inQuotes(name) + " must be a string, not " + std::string(typeName(value)));
    return value.text;
}

std::string versionValue(const JsonValue& value, std::string_view name)
{
    const std::string& text = stringValue(value, name);
    if (!isDottedVersion(text))
        refuse(FeedErrorKind::BadValue, "the feed's " + inQuotes(name) + " " + inQuotes(text) + " is not dotted digits");
    return text;
}

std::chrono::sys_seconds timeValue(const JsonValue& value, std::string_view name)
{
    const std::string& text = stringValue(value, name);
    const auto time = parseFeedTime(text);
    if (!time)
        refuse(FeedErrorKind::BadValue,
               "the feed's " + inQuotes(name) + " " + inQuotes(text) + " is no UTC time such as 2026-12-15T20:00:00Z");
    return *time;
}

std::uint64_t sizeValue(const JsonValue& value)
{
    if (value.type != JsonValue::Type::Integer)
        refuse(FeedErrorKind::WrongType, "the feed's \"size\" must be an integer, not " + std::string(typeName(value)));
    std::uint64_t size = 0;
    bool fits = value.text.front() != '-';
    for (const char c : value.text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (!fits || size > (UINT64_MAX - digit) / 10) {
            fits = false;
            break;
        }
        size = size * 10 + digit;
    }
    if (!fits)
        refuse(FeedErrorKind::BadValue, "the feed's \"size\" " + value.text + " is no byte count");
    return size;
}

// The parts of a dotted version without their leading zeros.
std::vector<std::string_view> versionParts(std::string_view version)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t dot = version.find('.');
        std::string_view part = version.substr(0, dot);
        while (part.size() > 1 && part.front() == '0')
            part.remove_prefix(1);
        parts.push_back(part);
        if (dot == std::string_view::npos)
            return parts;
        version.remove_prefix(dot + 1);
    }
}

void requireDotted(std::string_view version, std::string_view what)
{
    if (!isDottedVersion(version))
        throw std::invalid_argument(std::string(what) + " " + inQuotes(version) + " is not dotted digits");
}

} // namespace

std::string_view feedErrorKindName(FeedErrorKind kind)
{
    switch (kind) {
    case FeedErrorKind::Unsigned: return "Unsigned";
    case FeedErrorKind::UnknownKey: return "UnknownKey";
    case FeedErrorKind::BadSignature: return "BadSignature";
    case FeedErrorKind::TooLarge: return "TooLarge";
    case FeedErrorKind::Malformed: return "Malformed";
    case FeedErrorKind::DuplicateField: return "DuplicateField";
    case FeedErrorKind::UnknownField: return "UnknownField";
    case FeedErrorKind::MissingField: return "MissingField";
    case FeedErrorKind::WrongType: return "WrongType";
    case FeedErrorKind::BadValue: return "BadValue";
    case FeedErrorKind::WrongProduct: return "WrongProduct";
    case FeedErrorKind::Expired: return "Expired";
    case FeedErrorKind::NotYetPublished: return "NotYetPublished";
    case FeedErrorKind::Rollback: return "Rollback";
    case FeedErrorKind::NotNewer: return "NotNewer";
    case FeedErrorKind::BelowMinimum: return "BelowMinimum";
    case FeedErrorKind::InstallerUnreadable: return "InstallerUnreadable";
    case FeedErrorKind::InstallerMismatch: return "InstallerMismatch";
    }
    return "unknown";
}

// ---------------------------------------------------------------------------
// Keys and signatures

std::string feedKeyId(const Ed25519PublicKey& raw)
{
    const Sha256Digest digest = sha256Of(raw);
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
    if (bytes.size() > kMaxFeedSize)
        refuse(FeedErrorKind::TooLarge,
               "the feed has " + std::to_string(bytes.size()) + " bytes, more than " + std::to_string(kMaxFeedSize));
    if (signature.size() > kMaxFeedSignatureSize)
        refuse(FeedErrorKind::BadSignature, "the signature file is larger than a signature line");
    const std::string_view line
        = trimmed(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
    if (line.empty())
        refuse(FeedErrorKind::Unsigned, "the feed is not signed");

    const std::size_t space = line.find(' ');
    const auto id = space == std::string_view::npos ? std::nullopt : decodeHex<8>(line.substr(0, space));
    const auto decoded = id ? decodeBase64(line.substr(space + 1)) : std::nullopt;
    if (!decoded || decoded->size() != Ed25519Signature().size())
        refuse(FeedErrorKind::BadSignature,
               "the signature file is not a key id and an Ed25519 signature in base64 on one line");
    Ed25519Signature signatureBytes{};
    std::copy(decoded->begin(), decoded->end(), signatureBytes.begin());

    const std::string keyId = toHex(*id);
    bool pinned = false;
    for (const PinnedKey& key : keys) {
        if (feedKeyId(key.raw) != keyId) // from the key itself, whatever its id field says
            continue;
        pinned = true;
        if (ed25519Verifies(key.raw, bytes, signatureBytes))
            return keyId;
    }
    if (!pinned)
        refuse(FeedErrorKind::UnknownKey, "the feed is signed with the key " + keyId + ", which is not pinned");
    refuse(FeedErrorKind::BadSignature,
           "the feed's signature does not verify under the key " + keyId + ": the feed has been changed");
}

std::string formatFeedSignature(std::string_view keyId, const Ed25519Signature& signature)
{
    return std::string(keyId) + " " + encodeBase64(signature) + "\n";
}

// ---------------------------------------------------------------------------
// The feed

UpdateFeed parseFeed(std::span<const unsigned char> bytes)
{
    if (bytes.size() > kMaxFeedSize)
        refuse(FeedErrorKind::TooLarge,
               "the feed has " + std::to_string(bytes.size()) + " bytes, more than " + std::to_string(kMaxFeedSize));
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto fields = FlatObjectReader(text, kFeedFields).read();

    UpdateFeed feed;
    feed.product = stringValue(requiredField(fields, "product"), "product");
    feed.version = versionValue(requiredField(fields, "version"), "version");
    feed.published = timeValue(requiredField(fields, "published"), "published");
    feed.expires = timeValue(requiredField(fields, "expires"), "expires");
    feed.url = stringValue(requiredField(fields, "url"), "url");
    feed.size = sizeValue(requiredField(fields, "size"));
    const std::string& sha256 = stringValue(requiredField(fields, "sha256"), "sha256");
    const auto digest = decodeHex<32>(sha256);
    if (!digest)
        refuse(FeedErrorKind::BadValue, "the feed's \"sha256\" is not 64 hex digits");
    feed.sha256 = *digest;
    feed.notes = stringValue(requiredField(fields, "notes"), "notes");
    if (const JsonValue* minimum = findField(fields, "minimumVersion"))
        feed.minimumVersion = versionValue(*minimum, "minimumVersion");

    if (feed.product.empty())
        refuse(FeedErrorKind::BadValue, "the feed's \"product\" is empty");
    if (feed.url.empty())
        refuse(FeedErrorKind::BadValue, "the feed's \"url\" is empty");
    if (feed.expires <= feed.published)
        refuse(FeedErrorKind::BadValue, "the feed expires before it is published");
    return feed;
}

void checkFeedTimes(const UpdateFeed& feed, std::chrono::system_clock::time_point now, std::chrono::seconds skew)
{
    if (now > feed.expires)
        refuse(FeedErrorKind::Expired, "the feed expired at " + formatFeedTime(feed.expires));
    if (feed.published > now + skew)
        refuse(FeedErrorKind::NotYetPublished,
               "the feed is published at " + formatFeedTime(feed.published) + ", ahead of this clock by more than "
                   + std::to_string(skew.count()) + " s");
}

void checkFeedExpectations(const UpdateFeed& feed, const FeedExpectations& expectations)
{
    requireDotted(expectations.currentVersion, "the running version");
    if (expectations.lastAcceptedVersion)
        requireDotted(*expectations.lastAcceptedVersion, "the last accepted version");

    if (feed.product != expectations.product)
        refuse(FeedErrorKind::WrongProduct, "the feed is for " + inQuotes(feed.product) + ", not " + inQuotes(expectations.product));
    checkFeedTimes(feed, expectations.now, expectations.allowedSkew);

    // A validly signed but older feed would roll the offer back to an installer already replaced.
    const auto& lastVersion = expectations.lastAcceptedVersion;
    const auto& lastPublished = expectations.lastAcceptedPublished;
    const auto versionOrder = lastVersion ? compareVersions(feed.version, *lastVersion) : std::strong_ordering::equal;
    if (versionOrder < 0)
        refuse(FeedErrorKind::Rollback,
               "the feed offers " + feed.version + ", older than the " + *lastVersion + " offered before");
    if (versionOrder == 0 && lastPublished && feed.published < *lastPublished)
        refuse(FeedErrorKind::Rollback,
               "the feed was published at " + formatFeedTime(feed.published) + ", before the one accepted last ("
                   + formatFeedTime(*lastPublished) + ")");

    if (compareVersions(feed.version, expectations.currentVersion) <= 0)
        refuse(FeedErrorKind::NotNewer,
               "the feed offers " + feed.version + ", not newer than the running " + expectations.currentVersion);
    if (feed.minimumVersion && compareVersions(expectations.currentVersion, *feed.minimumVersion) < 0)
        refuse(FeedErrorKind::BelowMinimum,
               "version " + feed.version + " installs only over " + *feed.minimumVersion + " or later, not over "
                   + expectations.currentVersion);
}

UpdateFeed readSignedFeed(std::span<const unsigned char> bytes, std::span<const unsigned char> signature,
                          const std::vector<PinnedKey>& keys, const FeedExpectations& expectations)
{
    std::string keyId = verifyFeedSignature(bytes, signature, keys);
    UpdateFeed feed = parseFeed(bytes);
    feed.signedBy = std::move(keyId);
    checkFeedExpectations(feed, expectations);
    return feed;
}

namespace {

void appendJsonString(std::string& out, std::string_view text, std::string_view name)
{
    if (!isValidUtf8(text))
        throw std::invalid_argument("the feed's " + inQuotes(name) + " is not UTF-8");
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

} // namespace

std::string serializeFeed(const UpdateFeed& feed)
{
    if (feed.product.empty() || feed.url.empty())
        throw std::invalid_argument("a feed needs a product and a url");
    requireDotted(feed.version, "the version");
    if (feed.minimumVersion)
        requireDotted(*feed.minimumVersion, "the minimum version");
    if (feed.expires <= feed.published)
        throw std::invalid_argument("a feed must expire after it is published");

    std::string out = "{\n";
    const auto field = [&](std::string_view name) {
        out += "  \"";
        out += name;
        out += "\": ";
    };
    const auto stringField = [&](std::string_view name, std::string_view value) {
        field(name);
        appendJsonString(out, value, name);
        out += ",\n";
    };
    stringField("product", feed.product);
    stringField("version", feed.version);
    stringField("published", formatFeedTime(feed.published));
    stringField("expires", formatFeedTime(feed.expires));
    stringField("url", feed.url);
    field("size");
    out += std::to_string(feed.size) + ",\n";
    stringField("sha256", toHex(feed.sha256));
    if (feed.minimumVersion)
        stringField("minimumVersion", *feed.minimumVersion);
    field("notes");
    appendJsonString(out, feed.notes, "notes");
    out += "\n}\n";
    return out;
}

// ---------------------------------------------------------------------------
// Versions and times

bool isDottedVersion(std::string_view version)
{
    bool digitBefore = false;
    for (const char c : version) {
        if (c == '.' && digitBefore)
            digitBefore = false;
        else if (c >= '0' && c <= '9')
            digitBefore = true;
        else
            return false;
    }
    return digitBefore;
}

std::strong_ordering compareVersions(std::string_view a, std::string_view b)
{
    requireDotted(a, "the version");
    requireDotted(b, "the version");
    const auto left = versionParts(a);
    const auto right = versionParts(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::string_view x = i < left.size() ? left[i] : "0";
        const std::string_view y = i < right.size() ? right[i] : "0";
        // Without leading zeros, the longer number is the larger; of equal length, the text orders them.
        if (x.size() != y.size())
            return x.size() <=> y.size();
        if (const int order = x.compare(y); order != 0)
            return order <=> 0;
    }
    return std::strong_ordering::equal;
}

std::string formatFeedTime(std::chrono::sys_seconds time)
{
    using namespace std::chrono;
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    const int y = static_cast<int>(date.year());
    if (y < 0 || y > 9999)
        throw std::out_of_range("a feed's times lie between the years 0 and 9999");
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", y, static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text;
}

std::optional<std::chrono::sys_seconds> parseFeedTime(std::string_view text)
{
    using namespace std::chrono;
    constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != pattern.size())
        return std::nullopt;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i])
            return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const year_month_day date{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                              day(static_cast<unsigned>(number(8, 2)))};
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

// ---------------------------------------------------------------------------
// The installer

InstallerDigest digestInstaller(int fd)
{
    const auto unreadable = [](const std::string& why) {
        refuse(FeedErrorKind::InstallerUnreadable, "cannot read the installer: " + why);
    };
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        unreadable(std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        unreadable("not a regular file");

    const MdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("OpenSSL cannot compute SHA-256");
    std::vector<unsigned char> buffer(64 * 1024);
    InstallerDigest digest;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(digest.size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            unreadable(std::strerror(errno));
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
            throw std::runtime_error("OpenSSL cannot compute SHA-256");
        digest.size += static_cast<std::uint64_t>(n);
    }
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.sha256.data(), &length) != 1 || length != digest.sha256.size())
        throw std::runtime_error("OpenSSL cannot compute SHA-256");
    return digest;
}

void checkInstallerAgainstFeed(int fd, const UpdateFeed& feed)
{
    const auto mismatch = [&](const std::string& what) {
        refuse(FeedErrorKind::InstallerMismatch, "the installer's " + what + " is not the feed's");
    };
    // The size first, so a file of the wrong size is refused before it is read at all.
    struct stat status { };
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) != feed.size)
        mismatch("size of " + std::to_string(status.st_size) + " bytes");
    const InstallerDigest digest = digestInstaller(fd);
    if (digest.size != feed.size)
        mismatch("size of " + std::to_string(digest.size) + " bytes");
    if (CRYPTO_memcmp(digest.sha256.data(), feed.sha256.data(), digest.sha256.size()) != 0)
        mismatch("SHA-256 " + toHex(digest.sha256));
}

void checkInstallerAgainstFeed(const std::filesystem::path& installer, const UpdateFeed& feed)
{
    // Non-blocking, so that a pipe put at the path is refused rather than waited on.
    const platform::UniqueFd fd(::open(installer.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        refuse(FeedErrorKind::InstallerUnreadable,
               "cannot open the installer " + installer.string() + ": " + std::strerror(errno));
    checkInstallerAgainstFeed(fd.get(), feed);
}

// ---------------------------------------------------------------------------
// Encodings

std::string encodeBase64(std::span<const unsigned char> bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const std::uint32_t group = (std::uint32_t(bytes[i]) << 16) | (left > 1 ? std::uint32_t(bytes[i + 1]) << 8 : 0)
                                    | (left > 2 ? std::uint32_t(bytes[i + 2]) : 0);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text)
{
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const int v = j >= 4 - padding ? 0 : value(text[i + j]);
            if (v < 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        // Bits the padding drops must be zero: one text for each byte string.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        out.push_back(static_cast<unsigned char>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<unsigned char>(group >> 8));
        if (padding < 1)
            out.push_back(static_cast<unsigned char>(group));
    }
    return out;
}

std::string toHex(std::span<const unsigned char> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

bool isValidUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceAt(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

} // namespace mixtrel::updater
