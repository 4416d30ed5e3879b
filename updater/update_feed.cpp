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

// The declared size must match the list: an entry too few leaves an empty name at the end, one too
// many does not compile. Only minimumVersion may be absent, since parseFeed fetches the other
// eight through requiredField.
constexpr std::array<std::string_view, 9> kFeedFields
    = {"product", "version", "published", "expires", "url", "size", "sha256", "notes", "minimumVersion"};

// The result points into the vector, so it holds only while fields lives unchanged. Null means the
// name is absent, and the first match wins.
const JsonValue* findField(const std::vector<std::pair<std::string, JsonValue>>& fields, std::string_view name)
{
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == name; });
    return found == fields.end() ? nullptr : &found->second;
}

// The dereference at the end relies on refuse never returning, as do the checks in the helpers
// below.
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

// Returns a copy, so the version outlives the parsed fields. An empty or missing string is not
// replaced by a default here; the text goes to isDottedVersion as it stands.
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

// Reads the number from its decimal text, so the full unsigned 64-bit range is kept exactly. The
// text must be non-empty and, after any minus, hold digits alone, because front() and the
// subtraction of '0' check neither.
std::uint64_t sizeValue(const JsonValue& value)
{
    if (value.type != JsonValue::Type::Integer)
        refuse(FeedErrorKind::WrongType, "the feed's \"size\" must be an integer, not " + std::string(typeName(value)));
    std::uint64_t size = 0;
    // A leading minus decides the matter before any digit is read, so -0 is refused too.
    bool fits = value.text.front() != '-';
    for (const char c : value.text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests size * 10 + digit against the maximum without computing it, as the unsigned
        // product would wrap silently. At 1844674407370955161 a next digit 5 passes, giving
        // 18446744073709551615, while 6 lowers the bound to 1844674407370955160 and is refused.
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

} // namespace

// Each field is checked as it is fetched, so the first bad one in this order decides the refusal.
// Rules on emptiness and on the two times together come after all fields are read.
UpdateFeed parseFeed(std::span<const unsigned char> bytes)
{
    // Tested before the text is walked; a feed of exactly kMaxFeedSize bytes still passes.
    if (bytes.size() > kMaxFeedSize)
        refuse(FeedErrorKind::TooLarge,
               "the feed has " + std::to_string(bytes.size()) + " bytes, more than " + std::to_string(kMaxFeedSize));
    // A view over the caller's bytes, not a copy.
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
    const auto digest = decodeHex<32>(sha256);
    if (!digest)
        refuse(FeedErrorKind::BadValue, "the feed's \"sha256\" is not 64 hex digits");
    feed.sha256 = *digest;
    feed.notes = stringValue(requiredField(fields, "notes"), "notes");
    // Absence leaves the optional empty, which checkFeedExpectations takes as no minimum. A
    // present value must still be a dotted string.
    if (const JsonValue* minimum = findField(fields, "minimumVersion"))
        feed.minimumVersion = versionValue(*minimum, "minimumVersion");

    if (feed.product.empty())
        refuse(FeedErrorKind::BadValue, "the feed's \"product\" is empty");
    if (feed.url.empty())
        refuse(FeedErrorKind::BadValue, "the feed's \"url\" is empty");
    // Equal times are refused as well. Notes, unlike product and url, may be empty.
    if (feed.expires <= feed.published)
        refuse(FeedErrorKind::BadValue, "the feed expires before it is published");
    return feed;
}

// The skew forgives only a publication ahead of the clock, not an expiry. With 300 s at 12:00:00,
// a feed published at 12:05:00 passes and one at 12:05:01 is refused; a feed expiring exactly now
// still passes.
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
    // The caller's versions are checked before any comparison uses them. The feed's own were
    // checked by parseFeed.
    requireDotted(expectations.currentVersion, "the running version");
    if (expectations.lastAcceptedVersion)
        requireDotted(*expectations.lastAcceptedVersion, "the last accepted version");

    if (feed.product != expectations.product)
        refuse(FeedErrorKind::WrongProduct, "the feed is for " + inQuotes(feed.product) + ", not " + inQuotes(expectations.product));
    checkFeedTimes(feed, expectations.now, expectations.allowedSkew);

    // A validly signed but older feed would roll the offer back to an installer already replaced.
    const auto& lastVersion = expectations.lastAcceptedVersion;
    const auto& lastPublished = expectations.lastAcceptedPublished;
    // Without a last version the order counts as equal, so a remembered publication time is still
    // enforced alone. After 2.1 was accepted, 2.0 is refused, 2.1 passes unless published earlier
    // than before, and 2.2 passes whatever its publication time.
    const auto versionOrder = lastVersion ? compareVersions(feed.version, *lastVersion) : std::strong_ordering::equal;
    if (versionOrder < 0)
        refuse(FeedErrorKind::Rollback,
               "the feed offers " + feed.version + ", older than the " + *lastVersion + " offered before");
    if (versionOrder == 0 && lastPublished && feed.published < *lastPublished)
        refuse(FeedErrorKind::Rollback,
               "the feed was published at " + formatFeedTime(feed.published) + ", before the one accepted last ("
                   + formatFeedTime(*lastPublished) + ")");

    // Compared with the running version, not the last accepted one: if 1.5 was accepted but 1.4
    // still runs, 1.5 is offered again.
    if (compareVersions(feed.version, expectations.currentVersion) <= 0)
        refuse(FeedErrorKind::NotNewer,
               "the feed offers " + feed.version + ", not newer than the running " + expectations.currentVersion);
    if (feed.minimumVersion && compareVersions(expectations.currentVersion, *feed.minimumVersion) < 0)
        refuse(FeedErrorKind::BelowMinimum,
               "version " + feed.version + " installs only over " + *feed.minimumVersion + " or later, not over "
                   + expectations.currentVersion);
}

// The signature is checked over the raw bytes before parseFeed sees them, and this order must
// stay. Nothing is remembered between calls.
UpdateFeed readSignedFeed(std::span<const unsigned char> bytes, std::span<const unsigned char> signature,
                          const std::vector<PinnedKey>& keys, const FeedExpectations& expectations)
{
    std::string keyId = verifyFeedSignature(bytes, signature, keys);
    UpdateFeed feed = parseFeed(bytes);
    feed.signedBy = std::move(keyId);
    checkFeedExpectations(feed, expectations);
    return feed;
}

// Checks first, so nothing is built for a feed that fails them. signedBy is not written.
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
    // Ends with a comma, so it cannot write the last field.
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
    // Written without quotes, because sizeValue accepts only an integer.
    field("size");
    out += std::to_string(feed.size) + ",\n";
    stringField("sha256", toHex(feed.sha256));
    if (feed.minimumVersion)
        stringField("minimumVersion", *feed.minimumVersion);
    // Comes last because it is always present and needs no comma after it; the optional
    // minimumVersion could not close the object reliably.
    field("notes");
    appendJsonString(out, feed.notes, "notes");
    out += "\n}\n";
    return out;
}

} // namespace mixtrel::updater
