// The feed: its fields read and checked against the reader's expectations, and written.
#include "updater/update_feed.h"

#include "updater/dotted_version.h"
#include "updater/feed_error.h"
#include "updater/feed_signature.h"
#include "updater/feed_time.h"
#include "updater/flat_json.h"
#include "updater/text_encoding.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace mixtrel::updater {
namespace {

// The field names handed to readFlatObject. A new field needs its name here, a line in parseFeed()
// and one in serializeFeed(); minimumVersion is the only one parseFeed() lets a feed omit.
constexpr std::array<std::string_view, 9> kFeedFields
    = {"product", "version", "published", "expires", "url", "size", "sha256", "notes", "minimumVersion"};

// The result points into `fields` and is valid only as long as that vector is; null means the feed
// has no such field.
const JsonValue* findField(const std::vector<std::pair<std::string, JsonValue>>& fields, std::string_view name)
{
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == name; });
    return found == fields.end() ? nullptr : &found->second;
}

// Relies on refuse() throwing: the pointer is dereferenced right after the check.
const JsonValue& requiredField(const std::vector<std::pair<std::string, JsonValue>>& fields, std::string_view name)
{
    const JsonValue* value = findField(fields, name);
    if (value == nullptr)
        refuse(FeedReason::FieldMissing, {std::string(name)});
    return *value;
}

// An unquoted number has its own refusal, so a maker who wrote 12 instead of "12" is told so. The
// reference returned points into `value`.
const std::string& stringValue(const JsonValue& value, std::string_view name)
{
    if (value.type == JsonValue::Type::Integer)
        refuse(FeedReason::StringExpectedNotInteger, {std::string(name)});
    if (value.type != JsonValue::Type::String)
        refuse(FeedReason::StringExpected, {std::string(name), value.text});
    return value.text;
}

std::string versionValue(const JsonValue& value, std::string_view name)
{
    const std::string& text = stringValue(value, name);
    if (!isDottedVersion(text))
        refuse(FeedReason::NotDottedDigits, {std::string(name), text});
    return text;
}

std::chrono::sys_seconds timeValue(const JsonValue& value, std::string_view name)
{
    const std::string& text = stringValue(value, name);
    const auto time = parseFeedTime(text);
    if (!time)
        refuse(FeedReason::NotUtcTime, {std::string(name), text});
    return *time;
}

// Takes only an unquoted, non-negative integer. The digits are added up by hand, so that a number
// too long for 64 bits is refused instead of wrapping round to a small size.
std::uint64_t sizeValue(const JsonValue& value)
{
    if (value.type == JsonValue::Type::String)
        refuse(FeedReason::IntegerExpectedNotString, {"size"});
    if (value.type != JsonValue::Type::Integer)
        refuse(FeedReason::IntegerExpected, {"size", value.text});
    std::uint64_t size = 0;
    // A leading minus ends the loop on its first pass, before the '-' is used as a digit.
    bool fits = value.text.front() != '-';
    for (const char c : value.text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as the product itself could overflow. After
        // 1844674407370955161, a 5 still fits and gives exactly UINT64_MAX; a 6 lowers the bound
        // to 1844674407370955160, and the number is refused.
        if (!fits || size > (UINT64_MAX - digit) / 10) {
            fits = false;
            break;
        }
        size = size * 10 + digit;
    }
    if (!fits)
        refuse(FeedReason::SizeNotByteCount, {value.text});
    // A file's size is signed (off_t, qint64): a larger count names no file.
    if (size > kMaxFeedInstallerSize)
        refuse(FeedReason::SizeTooLarge, {value.text, std::to_string(kMaxFeedInstallerSize)});
    return size;
}

} // namespace

// Works on bytes, not characters. C2 85 (U+0085) is found through its lead byte, while C2 A0, a
// no-break space, and C3 A9, an é, pass.
bool holdsControlCharacter(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // U+0080..U+009F, the C1 controls, in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// Stops at the first broken rule. The size cap comes before any parsing, then each field's form is
// checked, then the rules on product, url and times. The clock and the running version play no
// part here; checkFeedExpectations() brings them in.
UpdateFeed parseFeed(std::span<const unsigned char> bytes)
{
    if (bytes.size() > kMaxFeedSize)
        refuse(FeedReason::FeedTooLarge, {std::to_string(bytes.size()), std::to_string(kMaxFeedSize)});
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto fields = readFlatObject(text, kFeedFields);

    UpdateFeed feed;
    feed.product = stringValue(requiredField(fields, "product"), "product");
    feed.version = versionValue(requiredField(fields, "version"), "version");
    feed.published = timeValue(requiredField(fields, "published"), "published");
    feed.expires = timeValue(requiredField(fields, "expires"), "expires");
    feed.url = stringValue(requiredField(fields, "url"), "url");
    feed.size = sizeValue(requiredField(fields, "size"));
    const std::string& sha256 = stringValue(requiredField(fields, "sha256"), "sha256");
    // A SHA-256 digest is 32 bytes, so 64 hex digits.
    const auto digest = decodeHex<32>(sha256);
    if (!digest)
        refuse(FeedReason::Sha256NotHex);
    feed.sha256 = *digest;
    feed.notes = stringValue(requiredField(fields, "notes"), "notes");
    if (const JsonValue* minimum = findField(fields, "minimumVersion"))
        feed.minimumVersion = versionValue(*minimum, "minimumVersion");

    if (feed.product.empty())
        refuse(FeedReason::ProductEmpty);
    if (feed.url.empty())
        refuse(FeedReason::UrlEmpty);
    // A NUL would cut the address where libcurl reads it; any other control character is no part
    // of a name or an address either. The notes are text, and keep their lines and tabs.
    if (holdsControlCharacter(feed.product))
        refuse(FeedReason::ControlCharacter, {"product"});
    if (holdsControlCharacter(feed.url))
        refuse(FeedReason::ControlCharacter, {"url"});
    // Equal times are refused too, as such a feed would have no period of validity.
    if (feed.expires <= feed.published)
        refuse(FeedReason::ExpiresBeforePublished);
    return feed;
}

// The skew forgives only a publication time ahead of the reader's clock. With 300 seconds, a clock
// at 12:00:00 takes a feed published at 12:05:00 and refuses one from 12:05:01. Expiry gets no
// such leeway, though the exact second of `expires` still passes.
void checkFeedTimes(const UpdateFeed& feed, std::chrono::system_clock::time_point now, std::chrono::seconds skew)
{
    if (now > feed.expires)
        refuse(FeedReason::Expired, {formatFeedTime(feed.expires)});
    if (feed.published > now + skew)
        refuse(FeedReason::PublishedAhead, {formatFeedTime(feed.published), std::to_string(skew.count())});
}

void checkFeedExpectations(const UpdateFeed& feed, const FeedExpectations& expectations)
{
    // The caller's own versions are checked before the feed is judged, so a misuse shows as
    // std::invalid_argument and not as a refused feed.
    requireDotted(expectations.currentVersion, "the running version");
    if (expectations.lastAcceptedVersion)
        requireDotted(*expectations.lastAcceptedVersion, "the last accepted version");

    if (feed.product != expectations.product)
        refuse(FeedReason::OtherProduct, {feed.product, expectations.product});
    checkFeedTimes(feed, expectations.now, expectations.allowedSkew);

    // A validly signed but older feed would roll the offer back to an installer already replaced.
    const auto& lastVersion = expectations.lastAcceptedVersion;
    const auto& lastPublished = expectations.lastAcceptedPublished;
    // Without a last accepted version the order counts as equal, so a last published time, if
    // given, is still held against the feed below.
    const auto versionOrder = lastVersion ? compareVersions(feed.version, *lastVersion) : std::strong_ordering::equal;
    if (versionOrder < 0)
        refuse(FeedReason::OlderVersion, {feed.version, *lastVersion});
    // Publication times matter only between feeds of the same version: 2.1 published a day before
    // the accepted 2.1 is refused, the very same feed passes again, and 2.2 passes whatever its
    // time.
    if (versionOrder == 0 && lastPublished && feed.published < *lastPublished)
        refuse(FeedReason::PublishedBeforeLast, {formatFeedTime(feed.published), formatFeedTime(*lastPublished)});

    // Comes after the product, time and rollback rules, so NotNewer means that those held; askFeed
    // can therefore answer "up to date" for it. Moved higher up, it would hide an expired or
    // rolled-back feed behind that answer.
    if (compareVersions(feed.version, expectations.currentVersion) <= 0)
        refuse(FeedReason::NotNewer, {feed.version, expectations.currentVersion});
    // The minimum is held against the running version, not the offered one: a feed for 3.0 with
    // minimum 2.0 is refused by a running 1.9 and taken by 2.0.
    if (feed.minimumVersion && compareVersions(expectations.currentVersion, *feed.minimumVersion) < 0)
        refuse(FeedReason::BelowMinimum, {feed.version, *feed.minimumVersion, expectations.currentVersion});
}

// The signature is verified over the raw bytes before parseFeed() sees them, and a refusal at any
// step throws, so a caller never gets a partly checked feed. signedBy is set from the verified
// key's id, as nothing in the feed's own text can supply it.
UpdateFeed readSignedFeed(std::span<const unsigned char> bytes, std::span<const unsigned char> signature,
                          const std::vector<PinnedKey>& keys, const FeedExpectations& expectations)
{
    std::string keyId = verifyFeedSignature(bytes, signature, keys);
    UpdateFeed feed = parseFeed(bytes);
    feed.signedBy = std::move(keyId);
    checkFeedExpectations(feed, expectations);
    return feed;
}

// Checks the fields before writing anything, and throws std::invalid_argument where the reader
// would throw FeedError. signedBy is not written, since the signature is made only afterwards,
// over these bytes.
std::string serializeFeed(const UpdateFeed& feed)
{
    if (feed.product.empty() || feed.url.empty())
        throw std::invalid_argument("a feed needs a product and a url");
    if (holdsControlCharacter(feed.product) || holdsControlCharacter(feed.url))
        throw std::invalid_argument("a feed's product and url hold no control character");
    if (feed.size > kMaxFeedInstallerSize)
        throw std::invalid_argument("a feed's size is at most " + std::to_string(kMaxFeedInstallerSize) + " bytes");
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
    // Written bare, as sizeValue() refuses a quoted number.
    field("size");
    out += std::to_string(feed.size) + ",\n";
    stringField("sha256", toHex(feed.sha256));
    if (feed.minimumVersion)
        stringField("minimumVersion", *feed.minimumVersion);
    // notes goes last because it is always present: the fields before it each end in a comma, so
    // minimumVersion can be left out without leaving a trailing comma, which JSON does not allow.
    field("notes");
    appendJsonString(out, feed.notes, "notes");
    // The final newline belongs to the signed bytes; a file saved without it no longer matches its
    // signature.
    out += "\n}\n";
    return out;
}

} // namespace mixtrel::updater
