// The signed update feed: feeds signed with real Ed25519 keys made here through OpenSSL itself,
// read as a program reads them, and installers checked against them.
#include "updater/update_feed.h"

#include "tests/support/temp_dir.h"
#include "updater/dotted_version.h"
#include "updater/feed_error.h"
#include "updater/feed_signature.h"
#include "updater/feed_time.h"
#include "updater/installer_check.h"
#include "updater/text_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "tests/support/ed25519_key.h"

namespace {

namespace fs = std::filesystem;
using namespace mixtrel::updater;
using namespace std::chrono;
using namespace std::chrono_literals;
using testsupport::TempDir;

using testsupport::asBytes;
using testsupport::base64;
using testsupport::hex;
using testsupport::sha256;
using mixtrel::updater::MdCtxPtr;
using mixtrel::updater::PkeyCtxPtr;
using mixtrel::updater::PkeyPtr;

// An Ed25519 key pair of the test's own, and signature files made with it as the feed's
// documentation describes them.
struct TestKey : testsupport::Ed25519Key {
    // Handed out by reference, so it stays valid as long as the key object. publisherKey() and
    // otherKey() return statics, which keeps it valid for a whole test run.
    const Ed25519PublicKey& raw() const { return Ed25519Key::raw(); }
    // The key and its id together, the form in which a Reading carries the keys it accepts. The
    // reader matches the id against the one that opens a signature file.
    PinnedKey pin() const { return {raw(), id()}; }
};

// A function-local static, so one key object is built on the first call and shared from then on.
// signedReading() signs through one call and pins through another; a new key per call would turn
// its good readings into UnknownKey refusals.
const TestKey& publisherKey()
{
    static const TestKey key;
    return key;
}

// A second pair with an id of its own. It stands for a key being rotated in or out, and for one
// that is not pinned at all.
const TestKey& otherKey()
{
    static const TestKey key;
    return key;
}

// The feed's fields as JSON text, in order; cases change, drop or add one.
using Fields = std::vector<std::pair<std::string, std::string>>;

// The digest as 64 lower-case digits. The case matters on this side, because a test compares it as
// text with hex(feed.sha256); the reader itself also takes the same digest in capitals.
const std::string kSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The values are raw JSON, so strings bring their own quotes and the \n in the notes is a
// backslash and an n until the reader decodes it. The order matters too: the duplicate-field test
// takes the url from index 4. The optional minimumVersion is left out, and the cases that need it
// add it.
Fields goodFields()
{
    return {
        {"product", R"("Mixtrel")"},
        {"version", R"("2.4.1")"},
        {"published", R"("2026-12-15T20:00:00Z")"},
        {"expires", R"("2027-01-14T20:00:00Z")"},
        {"url", R"("https://download.mixtrel.example/MixtrelSetup-2.4.1.exe")"},
        {"size", "1048576"},
        {"sha256", "\"" + kSha256 + "\""},
        {"notes", R"("Faster mixing.\nThe VG share is rounded right.")"},
    };
}

// Works on its own copy and replaces the first field of that name where it stands, or appends the
// field when there is none. It therefore never creates a second field of a name; the cases that
// need one append or insert it themselves. The value goes in unescaped, which lets a case pass
// broken JSON through it.
Fields with(Fields fields, const std::string& name, const std::string& value)
{
    for (auto& field : fields) {
        if (field.first == name) {
            field.second = value;
            return fields;
        }
    }
    fields.emplace_back(name, value);
    return fields;
}

// Takes out the fields of that name from a copy; a name that is not there leaves the list as it
// was.
Fields without(Fields fields, const std::string& name)
{
    std::erase_if(fields, [&](const auto& field) { return field.first == name; });
    return fields;
}

// Joins names and values exactly as given, without escaping or checking them, so the malformed
// cases come out as written. The comma goes before each field but the first, which gives an empty
// list the text of an empty object. The text ends in a brace and a line feed, and the
// malformed-JSON test cuts it at that last brace.
std::string json(const Fields& fields)
{
    std::string text = "{";
    for (std::size_t i = 0; i < fields.size(); ++i)
        text += (i == 0 ? "\n  \"" : ",\n  \"") + fields[i].first + "\": " + fields[i].second;
    return text + "\n}\n";
}

// The same instant as the "published" text in goodFields(). The two must change together, or the
// time and rollback cases measure from the wrong moment.
const sys_seconds kPublished = sys_days{2026y / December / 15} + 20h;
// The "expires" text of goodFields() as a time: 30 days after publication, 16 of them in December
// and 14 in January.
const sys_seconds kExpires = sys_days{2027y / January / 14} + 20h;

// What the program knows in the plain case: it runs 2.3.0, below the feed's 2.4.1, and its clock
// stands 12 hours after publication, well before expiry. The last accepted version and time and
// the allowed skew keep their defaults, so a case that changes one value is refused for that value
// alone.
FeedExpectations defaultExpectations()
{
    FeedExpectations expectations;
    expectations.product = "Mixtrel";
    expectations.currentVersion = "2.3.0";
    expectations.now = kPublished + 12h;
    return expectations;
}

// One reading: what the server serves and what the program knows.
struct Reading {
    // The exact bytes the signature is made over. Changing them without signing again is how a
    // case gets a feed that no longer matches its signature.
    std::string bytes;
    std::string signature;
    std::vector<PinnedKey> keys;
    FeedExpectations expectations;
};

// Signs whatever bytes it is given, JSON or not, and pins the signing key. A refusal of such a
// reading then comes from its size, its content or the expectations, not from the signature.
Reading signedReading(const std::string& bytes)
{
    return {bytes, publisherKey().signatureFile(bytes), {publisherKey().pin()}, defaultExpectations()};
}

// Gives both sides of a comparison as text, so a failure prints the two kinds by name, with
// "accepted" standing for no refusal.
std::string kindName(const std::optional<FeedErrorKind>& kind)
{
    return kind ? std::string(feedErrorKindName(*kind)) : "accepted";
}

// The kind the reading is refused for, or nullopt; the reason goes to `reason`.
std::optional<FeedErrorKind> outcome(const Reading& reading, std::string* reason = nullptr)
{
    // Catches FeedError and nothing else. A std::invalid_argument for expectations that are no
    // dotted versions passes through to the caller, and a test below relies on that.
    try {
        readSignedFeed(asBytes(reading.bytes), asBytes(reading.signature), reading.keys, reading.expectations);
        return std::nullopt;
    } catch (const FeedError& error) {
        // Written on a refusal only; after an accepted feed the caller's string is as it was.
        if (reason != nullptr)
            *reason = error.what();
        return error.kind();
    }
}

struct Case {
    std::string name;
    Reading reading;
    std::optional<FeedErrorKind> expected; // nullopt: accepted
};

// Uses non-fatal checks, so one wrong case does not hide those after it, and the trace puts the
// case's name into the failure message.
void expectOutcomes(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        // The reason is streamed after the comparison has run outcome(), so it is already filled
        // in when a failure prints it.
        EXPECT_EQ(kindName(outcome(c.reading, &reason)), kindName(c.expected)) << reason;
        // A refusal must also carry a text, since a kind without a reason would leave nothing to
        // show.
        if (c.expected) {
            EXPECT_FALSE(reason.empty());
        }
    }
}

// The bytes are signed as they are, so an expected refusal can only be earned by what they hold or
// by how many there are.
Case contentCase(std::string name, const std::string& bytes, std::optional<FeedErrorKind> expected)
{
    return {std::move(name), signedReading(bytes), expected};
}

Case fieldsCase(std::string name, const Fields& fields, std::optional<FeedErrorKind> expected)
{
    return contentCase(std::move(name), json(fields), expected);
}

// The change is applied after signing and touches only the expectations. The signature stays
// valid, and the fields can be swapped for a case that needs another version or a minimum.
Case expectationCase(std::string name, const std::function<void(FeedExpectations&)>& change,
                     std::optional<FeedErrorKind> expected, const Fields& fields = goodFields())
{
    Reading reading = signedReading(json(fields));
    change(reading.expectations);
    return {std::move(name), std::move(reading), expected};
}

// ---------------------------------------------------------------------------
// A good feed

TEST(UpdateFeed, ValidFeedIsReadWithEveryField)
{
    // Adds the optional minimum, so that it is read back as well. The running 2.3.0 lies above 2.0
    // and the feed is still accepted.
    const Reading reading = signedReading(json(with(goodFields(), "minimumVersion", R"("2.0")")));
    const UpdateFeed feed
        = readSignedFeed(asBytes(reading.bytes), asBytes(reading.signature), reading.keys, reading.expectations);
    EXPECT_EQ(feed.product, "Mixtrel");
    EXPECT_EQ(feed.version, "2.4.1");
    EXPECT_EQ(feed.published, kPublished);
    EXPECT_EQ(feed.expires, kExpires);
    EXPECT_EQ(feed.url, "https://download.mixtrel.example/MixtrelSetup-2.4.1.exe");
    EXPECT_EQ(feed.size, 1048576u);
    EXPECT_EQ(hex(feed.sha256), kSha256);
    // The reader has turned the two characters \n of the JSON into one line feed.
    EXPECT_EQ(feed.notes, "Faster mixing.\nThe VG share is rounded right.");
    EXPECT_EQ(feed.minimumVersion, std::optional<std::string>("2.0"));
    // This value is not a field of the JSON: it is the id of the pinned key whose signature held.
    EXPECT_EQ(feed.signedBy, publisherKey().id());
}

TEST(UpdateFeed, StringEscapesAreDecoded)
{
    const Reading reading = signedReading(json(with(goodFields(), "notes",
        R"("caf\u00e9 \"q\" back\\slash \/ \b\f\n\r\t \u0041 \ud83d\ude00 raw é, nul:\u0000.")")));
    const UpdateFeed feed
        = readSignedFeed(asBytes(reading.bytes), asBytes(reading.signature), reading.keys, reading.expectations);
    // The NUL is appended as a string of one character, because building a std::string from a
    // literal would stop at a NUL inside it and the comparison would miss the end of the notes.
    EXPECT_EQ(feed.notes, std::string("caf\xC3\xA9 \"q\" back\\slash / \b\f\n\r\t A \xF0\x9F\x98\x80 raw \xC3\xA9, nul:")
                              + std::string(1, '\0') + ".");
}

// A value-initialised time is the start of 1970, decades before the feed was published. The skew
// rule then refuses it as not yet published, so a program that forgets to set the clock gets no
// feed instead of one whose expiry was never really tested.
TEST(UpdateFeed, UnsetClockRefusesEveryFeed)
{
    Reading reading = signedReading(json(goodFields()));
    reading.expectations.now = {};
    EXPECT_EQ(kindName(outcome(reading)), "NotYetPublished");
}

// ---------------------------------------------------------------------------
// Signatures and keys

TEST(UpdateFeed, SignatureAndKeys)
{
    const std::string bytes = json(goodFields());
    const Reading good = signedReading(bytes);
    // Hands each case a fresh copy of the good reading, so the changes do not add up from one case
    // to the next.
    const auto changed = [&](const std::function<void(Reading&)>& change) {
        Reading reading = good;
        change(reading);
        return reading;
    };
    std::string oneByteChanged = bytes;
    // The first "2.4.1" in the text is the version field, which comes before the url. Four
    // characters on is its last digit, so the version becomes 2.4.9: still well-formed JSON of the
    // same length, and only the signature can tell.
    oneByteChanged[oneByteChanged.find("2.4.1") + 4] = '9';

    // The expected kinds show the order of the reader's steps. Nothing but blanks counts as
    // Unsigned. Otherwise the id picks the pinned key, and an id that is not pinned is UnknownKey.
    // Only then is the signature checked, so another key's signature is UnknownKey under its own
    // id but BadSignature under the pinned one.
    const std::vector<Case> cases = {
        {"valid", good, std::nullopt},
        {"signature file ended by CR LF", changed([](Reading& r) { r.signature.back() = '\r'; r.signature += '\n'; }), std::nullopt},
        {"signed by the second of two pinned keys (a key being rotated)",
         changed([](Reading& r) { r.keys = {otherKey().pin(), publisherKey().pin()}; }), std::nullopt},
        {"signed by the new key while the old one is pinned too",
         changed([&](Reading& r) {
             // The signing key is second in the list, so a reader that tried just the first pinned
             // key would fail here.
             r.signature = otherKey().signatureFile(bytes);
             r.keys = {publisherKey().pin(), otherKey().pin()};
         }),
         std::nullopt},
        {"no signature", changed([](Reading& r) { r.signature.clear(); }), FeedErrorKind::Unsigned},
        {"a blank signature file", changed([](Reading& r) { r.signature = " \r\n"; }), FeedErrorKind::Unsigned},
        {"signature without a key id", changed([&](Reading& r) { r.signature = publisherKey().signature(bytes); }),
         FeedErrorKind::BadSignature},
        {"signature that is no base64", changed([](Reading& r) { r.signature = publisherKey().id() + " not*base64!\n"; }),
         FeedErrorKind::BadSignature},
        {"signature of 63 bytes",
         changed([](Reading& r) { r.signature = publisherKey().id() + " " + base64(std::vector<unsigned char>(63, 1)) + "\n"; }),
         FeedErrorKind::BadSignature},
        {"signature file larger than its bound",
         changed([](Reading& r) { r.signature += std::string(kMaxFeedSignatureSize, ' '); }), FeedErrorKind::BadSignature},
        {"signed with a key that is not pinned", changed([&](Reading& r) { r.signature = otherKey().signatureFile(bytes); }),
         FeedErrorKind::UnknownKey},
        {"no key pinned", changed([](Reading& r) { r.keys.clear(); }), FeedErrorKind::UnknownKey},
        {"another key's signature under the pinned key's id",
         changed([&](Reading& r) { r.signature = publisherKey().id() + " " + otherKey().signature(bytes) + "\n"; }),
         FeedErrorKind::BadSignature},
        {"the pinned key's signature over another feed",
         changed([](Reading& r) { r.signature = publisherKey().signatureFile(json(with(goodFields(), "version", R"("2.4.2")"))); }),
         FeedErrorKind::BadSignature},
        {"one byte changed after signing", changed([&](Reading& r) { r.bytes = oneByteChanged; }),
         FeedErrorKind::BadSignature},
        {"a blank added after signing, the same JSON", changed([](Reading& r) { r.bytes += ' '; }),
         FeedErrorKind::BadSignature},
    };
    expectOutcomes(cases);
}

TEST(UpdateFeed, KeyIdIsTheStartOfTheKeysSha256)
{
    EXPECT_EQ(feedKeyId(publisherKey().raw()), publisherKey().id());
    EXPECT_EQ(pinnedKey(publisherKey().raw()), publisherKey().pin());
    // The lines above hold the library and the test key to the same id; this one fixes its length
    // as well, 16 hex digits for 8 bytes.
    EXPECT_EQ(publisherKey().id().size(), 16u);
}

TEST(UpdateFeed, PinnedKeysAreReadAsBase64OrHex)
{
    const PinnedKey expected = publisherKey().pin();
    const std::string asBase64 = base64(publisherKey().raw());
    const std::string asHex = hex(publisherKey().raw());
    // Both spellings give the same pinned key, and blanks or line ends around the text are
    // ignored, as when a key is read from a file.
    for (const std::string& text : {asBase64, asHex, "  " + asBase64 + "\n", asHex + "\r\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parsePinnedKey(text), expected);
    }
    // Wraps the key in a PEM block. It must be refused as a whole: the parser takes the bare key
    // and does not search for one inside other text.
    const std::string pem = "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA" + asBase64 + "\n-----END PUBLIC KEY-----\n";
    // Misses on either side of the 32 bytes: 31 and 33 bytes in base64, 63 and 65 digits in hex.
    // Then one wrong character in each form; 32 bytes take 44 base64 characters, so the star
    // replaces the single padding sign after the first 43. The empty text is refused too.
    for (const std::string& text : {std::string(), base64(std::vector<unsigned char>(31, 7)),
                                    base64(std::vector<unsigned char>(33, 7)), asHex.substr(1), asHex + "0",
                                    "g" + asHex.substr(1), asBase64.substr(0, 43) + "*", pem}) {
        SCOPED_TRACE(text);
        // The exception is std::invalid_argument and not FeedError, because the key is the
        // program's own setting and not something a server sent.
        EXPECT_THROW(parsePinnedKey(text), std::invalid_argument);
    }
}

// ---------------------------------------------------------------------------
// Size

TEST(UpdateFeed, SizeIsCappedBeforeAnythingElse)
{
    const std::size_t withoutNotes = json(with(goodFields(), "notes", R"("")")).size();
    // Fills the notes until the whole text has the size asked for; the quotes are already counted
    // in withoutNotes. The size must not be below withoutNotes, or the unsigned subtraction wraps
    // round.
    const auto ofSize = [&](std::size_t size) { return json(with(goodFields(), "notes", "\"" + std::string(size - withoutNotes, 'x') + "\"")); };
    // Makes sure the padding is exact to the byte. The cases below lie one byte apart, so a
    // builder that was off by one would test the wrong side of the cap.
    ASSERT_EQ(ofSize(kMaxFeedSize).size(), kMaxFeedSize);
    // Breaks two rules at once. TooLarge must win over Unsigned, which shows that the size is
    // looked at before the signature.
    Reading unsignedOversize = signedReading(ofSize(kMaxFeedSize + 1));
    unsignedOversize.signature.clear();
    expectOutcomes({
        contentCase("exactly the cap, validly signed", ofSize(kMaxFeedSize), std::nullopt),
        contentCase("one byte above the cap, validly signed", ofSize(kMaxFeedSize + 1), FeedErrorKind::TooLarge),
        contentCase("a megabyte, validly signed", ofSize(1024 * 1024), FeedErrorKind::TooLarge),
        {"above the cap and unsigned", unsignedOversize, FeedErrorKind::TooLarge},
    });
}

// ---------------------------------------------------------------------------
// The JSON, validly signed

TEST(UpdateFeed, MalformedJsonIsRefused)
{
    const std::string good = json(goodFields());
    // Everything before the closing brace. Alone it is an object that is not closed; with a comma
    // and a brace put back it has a comma after its last field.
    const std::string body = good.substr(0, good.rfind('}'));
    const auto notes = [](const std::string& value) { return json(with(goodFields(), "notes", value)); };
    // The feeds are validly signed, so Malformed has to come from the JSON reader. Mind the two
    // kinds of literal: in an ordinary one \n or \xFF puts the byte itself into the feed, while in
    // a raw one the backslash arrives as text and the reader has to judge the escape.
    expectOutcomes({
        contentCase("empty", "", FeedErrorKind::Malformed),
        contentCase("only blanks", " \n", FeedErrorKind::Malformed),
        contentCase("an array", "[" + good + "]", FeedErrorKind::Malformed),
        contentCase("a string", R"("Mixtrel")", FeedErrorKind::Malformed),
        contentCase("not closed", body, FeedErrorKind::Malformed),
        contentCase("a comma after the last field", body + ",\n}", FeedErrorKind::Malformed),
        contentCase("two commas", json(with(goodFields(), "notes", R"("", , "x": 1)")), FeedErrorKind::Malformed),
        contentCase("no colon", "{\"product\" \"Mixtrel\"}", FeedErrorKind::Malformed),
        contentCase("a name without quotes", "{product: \"Mixtrel\"}", FeedErrorKind::Malformed),
        contentCase("single quotes", "{'product': 'Mixtrel'}", FeedErrorKind::Malformed),
        contentCase("something after the object", good + "x", FeedErrorKind::Malformed),
        contentCase("two objects", good + good, FeedErrorKind::Malformed),
        contentCase("a byte-order mark", "\xEF\xBB\xBF" + good, FeedErrorKind::Malformed),
        contentCase("a comment", "/* feed */" + good, FeedErrorKind::Malformed),
        contentCase("a line feed inside a string", notes("\"one\ntwo\""), FeedErrorKind::Malformed),
        contentCase("a tab inside a string", notes("\"one\ttwo\""), FeedErrorKind::Malformed),
        contentCase("a string not closed", notes("\"one"), FeedErrorKind::Malformed),
        contentCase("an unknown escape", notes(R"("\x41")"), FeedErrorKind::Malformed),
        contentCase("a short \\u escape", notes(R"("\u00e")"), FeedErrorKind::Malformed),
        contentCase("a lone high surrogate", notes(R"("\ud800")"), FeedErrorKind::Malformed),
        contentCase("a lone low surrogate", notes(R"("\udc00")"), FeedErrorKind::Malformed),
        contentCase("a high surrogate before a letter", notes(R"("\ud800\u0041")"), FeedErrorKind::Malformed),
        contentCase("a byte that is no UTF-8", notes("\"\xFF\""), FeedErrorKind::Malformed),
        contentCase("an overlong UTF-8 slash", notes("\"\xC0\xAF\""), FeedErrorKind::Malformed),
        contentCase("a surrogate in UTF-8", notes("\"\xED\xA0\x80\""), FeedErrorKind::Malformed),
        contentCase("UTF-8 cut short", notes("\"\xE2\x82\""), FeedErrorKind::Malformed),
        contentCase("a number with a leading zero", json(with(goodFields(), "size", "01048576")), FeedErrorKind::Malformed),
        contentCase("a number with a plus sign", json(with(goodFields(), "size", "+1048576")), FeedErrorKind::Malformed),
        contentCase("a number without digits after the point", json(with(goodFields(), "size", "1.")), FeedErrorKind::Malformed),
        contentCase("NaN", json(with(goodFields(), "size", "NaN")), FeedErrorKind::Malformed),
        contentCase("True in capitals", json(with(goodFields(), "size", "True")), FeedErrorKind::Malformed),
    });
}

TEST(UpdateFeed, FieldsOfTheWrongTypeAreRefused)
{
    const auto field = [](const char* name, const std::string& value, std::optional<FeedErrorKind> expected) {
        return fieldsCase(std::string(name) + " = " + value, with(goodFields(), name, value), expected);
    };
    // These are well-formed JSON values of the wrong kind, hence WrongType and not Malformed. A
    // size must be written as a plain integer: 1048576.0 and 1e6 are refused although their values
    // are whole. The accepted rows mark the ends of the range, 0 and 9223372036854775807, which is
    // 2^63 - 1.
    expectOutcomes({
        field("version", "2", FeedErrorKind::WrongType),
        field("version", "2.4", FeedErrorKind::WrongType),
        field("size", R"("1048576")", FeedErrorKind::WrongType),
        field("size", "1048576.0", FeedErrorKind::WrongType),
        field("size", "1e6", FeedErrorKind::WrongType),
        field("size", "true", FeedErrorKind::WrongType),
        field("size", "null", FeedErrorKind::WrongType),
        field("notes", "null", FeedErrorKind::WrongType),
        field("notes", "false", FeedErrorKind::WrongType),
        field("product", R"(["Mixtrel"])", FeedErrorKind::WrongType),
        field("url", R"({"href": "https://download.mixtrel.example/"})", FeedErrorKind::WrongType),
        field("published", "1797364800", FeedErrorKind::WrongType),
        field("sha256", "0", FeedErrorKind::WrongType),
        field("minimumVersion", "2", FeedErrorKind::WrongType),
        field("size", "0", std::nullopt),
        field("size", "9223372036854775807", std::nullopt),
    });
}

TEST(UpdateFeed, ValuesOutOfTheirFormAreRefused)
{
    const auto field = [](const char* name, const std::string& value, std::optional<FeedErrorKind> expected) {
        return fieldsCase(std::string(name) + " = " + value, with(goodFields(), name, value), expected);
    };
    // Here the type is right and the content is not. For a size the bound is 2^63:
    // 9223372036854775808 is refused, one less is accepted in the test above. 2026-02-29 fails
    // because 2026 is no leap year. Control characters are refused from U+0000 up to U+009F in
    // addresses, names and versions, while the notes may hold line ends and tabs.
    expectOutcomes({
        field("size", "-1", FeedErrorKind::BadValue),
        field("size", "-0", FeedErrorKind::BadValue),
        field("size", "18446744073709551616", FeedErrorKind::BadValue),
        // A file's size is signed: what a qint64 or an off_t cannot hold names no installer.
        field("size", "9223372036854775808", FeedErrorKind::BadValue),
        field("size", "18446744073709551615", FeedErrorKind::BadValue),
        field("version", R"("2.x")", FeedErrorKind::BadValue),
        field("version", R"("v2.4.1")", FeedErrorKind::BadValue),
        field("version", R"("2..4")", FeedErrorKind::BadValue),
        field("version", R"("2.4.")", FeedErrorKind::BadValue),
        field("version", R"(".2")", FeedErrorKind::BadValue),
        field("version", R"("")", FeedErrorKind::BadValue),
        field("version", R"("2.4.1 ")", FeedErrorKind::BadValue),
        field("minimumVersion", R"("2.0-beta")", FeedErrorKind::BadValue),
        field("published", R"("2026-12-15 20:00:00Z")", FeedErrorKind::BadValue),
        field("published", R"("2026-12-15T20:00:00+00:00")", FeedErrorKind::BadValue),
        field("published", R"("2026-12-15T20:00:00.5Z")", FeedErrorKind::BadValue),
        field("published", R"("2026-12-15t20:00:00z")", FeedErrorKind::BadValue),
        field("published", R"("2026-13-01T20:00:00Z")", FeedErrorKind::BadValue),
        field("published", R"("2026-02-29T20:00:00Z")", FeedErrorKind::BadValue),
        field("published", R"("2026-12-15T24:00:00Z")", FeedErrorKind::BadValue),
        field("published", R"("2026-12-15T20:60:00Z")", FeedErrorKind::BadValue),
        field("published", R"("Tue, 15 Dec 2026 20:00:00 GMT")", FeedErrorKind::BadValue),
        field("expires", R"("2026-12-15T20:00:00Z")", FeedErrorKind::BadValue), // not after published
        field("sha256", "\"" + kSha256.substr(1) + "\"", FeedErrorKind::BadValue),
        field("sha256", "\"" + kSha256 + "00\"", FeedErrorKind::BadValue),
        field("sha256", "\"g" + kSha256.substr(1) + "\"", FeedErrorKind::BadValue),
        field("product", R"("")", FeedErrorKind::BadValue),
        field("url", R"("")", FeedErrorKind::BadValue),
        // libcurl would read the address up to a NUL; no name or address holds a control character.
        field("url", R"("https://download.mixtrel.example/Setup.exe\u0000.txt")", FeedErrorKind::BadValue),
        field("url", R"("https://download.mixtrel.example/Setup.exe\r\nHost: evil.example")", FeedErrorKind::BadValue),
        field("url", R"("https://download.mixtrel.example/\tSetup.exe")", FeedErrorKind::BadValue),
        field("url", R"("https://download.mixtrel.example/\u007fSetup.exe")", FeedErrorKind::BadValue),
        field("url", R"("https://download.mixtrel.example/\u0085Setup.exe")", FeedErrorKind::BadValue),
        field("url", R"("https://download.mixtrel.example/\u009fSetup.exe")", FeedErrorKind::BadValue),
        field("product", R"("Mix\u0000trel")", FeedErrorKind::BadValue),
        field("product", R"("Mixtrel\n")", FeedErrorKind::BadValue),
        field("product", R"("\u001bMixtrel")", FeedErrorKind::BadValue),
        field("version", R"("2.4.1\u0000")", FeedErrorKind::BadValue),
        field("version", R"("2.4\n.1")", FeedErrorKind::BadValue),
        field("minimumVersion", R"("2.0\t")", FeedErrorKind::BadValue),
        // Beside the controls: letters of other scripts, and U+00A0, which is no control.
        field("url", R"("https://download.mixtrel.example/Setup-\u00e9\u00a0\u00ff.exe")", std::nullopt),
        field("notes", R"("Line one\nline two,\tand a tab\r\n")", std::nullopt),
        field("sha256", "\"" + std::string("9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08") + "\"",
              std::nullopt),
        field("notes", R"("")", std::nullopt),
    });
}

TEST(UpdateFeed, FieldsMissingUnknownOrTwiceAreRefused)
{
    std::vector<Case> cases;
    // Drops one field at a time, so each field of goodFields() is shown to be mandatory. A field
    // added there later is covered without a change here, but must be mandatory too.
    for (const auto& [name, value] : goodFields())
        cases.push_back(fieldsCase("without " + name, without(goodFields(), name), FeedErrorKind::MissingField));
    cases.push_back(fieldsCase("without the optional minimumVersion", goodFields(), std::nullopt));
    cases.push_back(fieldsCase("an unknown field", with(goodFields(), "channel", R"("beta")"), FeedErrorKind::UnknownField));
    cases.push_back(fieldsCase("a known name in other letter case", with(goodFields(), "Version", R"("9.9.9")"),
                               FeedErrorKind::UnknownField));
    cases.push_back(fieldsCase("an unknown field holding an object", with(goodFields(), "extra", R"({"a": 1})"),
                               FeedErrorKind::UnknownField));
    // Two readers that settle a name given twice differently could each see another feed.
    Fields twice = goodFields();
    // Appended directly, because with() would replace the first version instead of adding a
    // second.
    twice.emplace_back("version", R"("9.9.9")");
    cases.push_back(fieldsCase("version twice, another value", twice, FeedErrorKind::DuplicateField));
    Fields sameTwice = goodFields();
    // Index 4 is the url in the order of goodFields(). An equal value is refused as well: the name
    // alone decides.
    sameTwice.emplace_back("url", sameTwice[4].second);
    cases.push_back(fieldsCase("url twice, the same value", sameTwice, FeedErrorKind::DuplicateField));
    Fields escapedTwice = goodFields();
    escapedTwice.emplace_back(R"(versio\u006e)", R"("9.9.9")");
    cases.push_back(fieldsCase("version twice, once spelt with an escape", escapedTwice, FeedErrorKind::DuplicateField));
    Fields first = goodFields();
    // Puts a wrong product in front of the right one. A reader that kept the last value would
    // accept the feed and one that kept the first would report WrongProduct; the expected kind
    // rules out both.
    first.emplace(first.begin(), "product", R"("Other")");
    cases.push_back(fieldsCase("product twice, the first another", first, FeedErrorKind::DuplicateField));
    expectOutcomes(cases);
}

// ---------------------------------------------------------------------------
// What the program knows

TEST(UpdateFeed, ProductAndTimes)
{
    // The product must match letter for letter. The expiry second itself still counts as valid,
    // and the skew does not extend it: one second later is Expired. The skew works on the
    // publication time alone, five minutes by default with the limit included.
    expectOutcomes({
        expectationCase("another product", [](auto& e) { e.product = "Liquidmix"; }, FeedErrorKind::WrongProduct),
        expectationCase("the product in other letter case", [](auto& e) { e.product = "mixtrel"; }, FeedErrorKind::WrongProduct),
        expectationCase("read the second it expires", [](auto& e) { e.now = kExpires; }, std::nullopt),
        expectationCase("read a second after it expired", [](auto& e) { e.now = kExpires + 1s; }, FeedErrorKind::Expired),
        expectationCase("read a year after it expired", [](auto& e) { e.now = kExpires + years(1); }, FeedErrorKind::Expired),
        expectationCase("published as the clock reads", [](auto& e) { e.now = kPublished; }, std::nullopt),
        expectationCase("published 5 minutes ahead of the clock, within the skew", [](auto& e) { e.now = kPublished - 5min; },
                        std::nullopt),
        expectationCase("published 5 minutes and a second ahead", [](auto& e) { e.now = kPublished - 5min - 1s; },
                        FeedErrorKind::NotYetPublished),
        expectationCase("published a day ahead", [](auto& e) { e.now = kPublished - 24h; }, FeedErrorKind::NotYetPublished),
        expectationCase("a second ahead with no skew allowed",
                        [](auto& e) {
                            e.now = kPublished - 1s;
                            e.allowedSkew = 0s;
                        },
                        FeedErrorKind::NotYetPublished),
        expectationCase("half an hour ahead with an hour's skew allowed",
                        [](auto& e) {
                            e.now = kPublished - 30min;
                            e.allowedSkew = 1h;
                        },
                        std::nullopt),
    });
}

TEST(UpdateFeed, OlderThanTheFeedAcceptedLastIsRefused)
{
    // Builds a change for expectationCase(). The values are captured by copy, since the returned
    // function runs after last() has ended.
    const auto last = [](std::optional<std::string> version, std::optional<sys_seconds> published) {
        return [=](FeedExpectations& e) {
            e.lastAcceptedVersion = version;
            e.lastAcceptedPublished = published;
        };
    };
    // The feed is 2.4.1, published at kPublished. A lower version than the last is a rollback
    // whatever the times say; for an equal version the publication time decides, and an equal time
    // passes; a higher version passes even if published earlier. With only a time kept, the time
    // decides. The program still runs 2.3.0, so NotNewer does not get in the way.
    expectOutcomes({
        expectationCase("a lower version than the last", last("2.5.0", std::nullopt), FeedErrorKind::Rollback),
        expectationCase("a lower version, by number not text", last("2.4.10", std::nullopt), FeedErrorKind::Rollback),
        expectationCase("a lower version, published later", last("2.5.0", kPublished - 24h), FeedErrorKind::Rollback),
        expectationCase("the same version, published earlier", last("2.4.1", kPublished + 1s), FeedErrorKind::Rollback),
        expectationCase("the same version, published at the same time", last("2.4.1", kPublished), std::nullopt),
        expectationCase("the same version, published later", last("2.4.1", kPublished - 1h), std::nullopt),
        expectationCase("the same version, no time kept", last("2.4.1.0", std::nullopt), std::nullopt),
        expectationCase("a higher version, published earlier", last("2.4.0", kPublished + 1h), std::nullopt),
        expectationCase("only a time kept, published earlier", last(std::nullopt, kPublished + 1s), FeedErrorKind::Rollback),
        expectationCase("only a time kept, published later", last(std::nullopt, kPublished - 1s), std::nullopt),
    });
}

TEST(UpdateFeed, VersionsAreComparedPartByPartAsNumbers)
{
    // Captures just the pointer, which is enough because the callers pass string literals.
    const auto running = [](const char* version) { return [=](FeedExpectations& e) { e.currentVersion = version; }; };
    const Fields v2_10 = with(goodFields(), "version", R"("2.10")");
    const Fields v2_9_9 = with(goodFields(), "version", R"("2.9.9")");
    const Fields floor2 = with(goodFields(), "minimumVersion", R"("2.0")");
    const Fields floor2_2_10 = with(goodFields(), "minimumVersion", R"("2.2.10")");
    expectOutcomes({
        expectationCase("the running version itself", running("2.4.1"), FeedErrorKind::NotNewer),
        expectationCase("the running version with a zero more", running("2.4.1.0"), FeedErrorKind::NotNewer),
        expectationCase("the running version with leading zeros", running("02.04.01"), FeedErrorKind::NotNewer),
        expectationCase("older than the running version", running("2.5"), FeedErrorKind::NotNewer),
        expectationCase("2.9.9 over 2.10", running("2.10"), FeedErrorKind::NotNewer, v2_9_9),
        expectationCase("2.10 over 2.9", running("2.9"), std::nullopt, v2_10),
        expectationCase("2.4.1 over 2.4", running("2.4"), std::nullopt),
        expectationCase("2.4.1 over 1", running("1"), std::nullopt),
        expectationCase("from below the minimum version", running("1.9.9"), FeedErrorKind::BelowMinimum, floor2),
        expectationCase("from the minimum version", running("2.0"), std::nullopt, floor2),
        expectationCase("from 2.2.9, the minimum 2.2.10", running("2.2.9"), FeedErrorKind::BelowMinimum, floor2_2_10),
        expectationCase("from 2.3, the minimum 2.2.10", running("2.3"), std::nullopt, floor2_2_10),
    });
}

// Versions the program supplies are its own responsibility, so a bad one is a
// std::invalid_argument and not a refusal of the feed.
TEST(UpdateFeed, ExpectationsWithoutDottedVersionsAreAnError)
{
    Reading reading = signedReading(json(goodFields()));
    reading.expectations.currentVersion = "2.3-beta";
    EXPECT_THROW(outcome(reading), std::invalid_argument);
    // Puts a good running version back, so that the second exception can only come from the last
    // accepted one. That one is set but empty, which is not the same as having none.
    reading.expectations.currentVersion = "2.3.0";
    reading.expectations.lastAcceptedVersion = "";
    EXPECT_THROW(outcome(reading), std::invalid_argument);
}

TEST(UpdateFeed, VersionComparison)
{
    struct Order {
        const char* a;
        const char* b;
        std::strong_ordering order;
    };
    for (const Order& o : std::initializer_list<Order>{
             {"2.10", "2.9", std::strong_ordering::greater},
             {"2.4", "2.4.0", std::strong_ordering::equal},
             {"2.4.0.1", "2.4", std::strong_ordering::greater},
             {"010", "10", std::strong_ordering::equal},
             {"1003", "1.0.0.3", std::strong_ordering::greater},
             {"0", "0.0.0", std::strong_ordering::equal},
             {"1.99999999999999999999", "1.100000000000000000000", std::strong_ordering::less},
             {"3", "2.99", std::strong_ordering::greater},
         }) {
        SCOPED_TRACE(std::string(o.a) + " vs " + o.b);
        EXPECT_TRUE(compareVersions(o.a, o.b) == o.order);
        EXPECT_TRUE(compareVersions(o.b, o.a) == (0 <=> o.order)); // the order reversed
    }
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.a", "1 .2", "-1", "1,2"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isDottedVersion(bad));
        // The other operand is a good version, so the exception is due to the bad one.
        EXPECT_THROW(compareVersions(bad, "1"), std::invalid_argument);
    }
}

// ---------------------------------------------------------------------------
// The maker's side: what the tool writes reads back

TEST(UpdateFeed, SerializedFeedReadsBackAsTheSameFeed)
{
    UpdateFeed feed;
    feed.product = "Mixtrel \"Pro\"";
    feed.version = "2.10.0";
    feed.published = kPublished;
    feed.expires = kPublished + days(30);
    feed.url = "https://download.mixtrel.example/Setup.exe?x=1&y=\\";
    feed.size = 9223372036854775807ull; // the largest a feed may give
    feed.sha256 = sha256(asBytes("installer"));
    // Holds what the writer has to escape or carry through: line ends, a tab, characters of two
    // and four bytes, a bell, a NUL and a DEL. The NUL is added separately because a literal would
    // end at it.
    feed.notes = std::string("Line one\r\nLine two\ttabbed \xC3\xA9 \xF0\x9F\x98\x80 bell\x07 nul") + '\0' + " end\x7F";
    feed.minimumVersion = "2.0";
    const std::string bytes = serializeFeed(feed);
    Reading reading = signedReading(bytes);
    // The feed's 2.10.0 must count as newer than 2.9, so the round trip also depends on the
    // numeric comparison.
    reading.expectations.currentVersion = "2.9";
    reading.expectations.product = feed.product;
    // Set after serializing, because the reader fills it in from the signature and not from the
    // JSON. Without it the comparison of the whole feed would fail.
    feed.signedBy = publisherKey().id();
    EXPECT_EQ(readSignedFeed(asBytes(reading.bytes), asBytes(reading.signature), reading.keys, reading.expectations), feed);

    // The signature line the library writes is the one a reader takes.
    Ed25519Signature signature{};
    const std::string signatureText = publisherKey().signature(bytes);
    const auto decoded = decodeBase64(signatureText);
    ASSERT_TRUE(decoded);
    // Stops the test before the copy below, which would otherwise write past the fixed-size array
    // if the decoded signature were longer.
    ASSERT_EQ(decoded->size(), signature.size());
    std::copy(decoded->begin(), decoded->end(), signature.begin());
    // The reading was signed in a separate call. The two texts can still be compared because
    // Ed25519 is deterministic: the same key and message give the same signature.
    EXPECT_EQ(formatFeedSignature(publisherKey().id(), signature), reading.signature);
}

TEST(UpdateFeed, SerializingRefusesWhatNoReaderTakes)
{
    UpdateFeed good;
    good.product = "Mixtrel";
    good.version = "2.4.1";
    good.published = kPublished;
    good.expires = kExpires;
    good.url = "https://download.mixtrel.example/Setup.exe";
    // The control: the unchanged feed can be written, so each exception below is due to the one
    // change made to it.
    EXPECT_NO_THROW(serializeFeed(good));
    const std::vector<std::pair<const char*, std::function<void(UpdateFeed&)>>> changes = {
        {"no product", [](UpdateFeed& f) { f.product.clear(); }},
        {"no url", [](UpdateFeed& f) { f.url.clear(); }},
        {"a version that is not dotted digits", [](UpdateFeed& f) { f.version = "2.4.1-rc1"; }},
        {"a minimum version that is not dotted digits", [](UpdateFeed& f) { f.minimumVersion = "two"; }},
        {"notes that are not UTF-8", [](UpdateFeed& f) { f.notes = "\xFF"; }},
        {"a NUL in the url", [](UpdateFeed& f) { f.url += std::string(1, '\0') + ".txt"; }},
        {"a line end in the product", [](UpdateFeed& f) { f.product += "\r\n"; }},
        {"a C1 control in the url", [](UpdateFeed& f) { f.url += "\xC2\x85"; }},
        {"a size no file has", [](UpdateFeed& f) { f.size = std::uint64_t{1} << 63; }},
        {"expiring as it is published", [](UpdateFeed& f) { f.expires = f.published; }},
    };
    // Each change starts from a copy of the good feed. The largest size is exceeded by one, 2^63,
    // and the C1 control is U+0085 written in UTF-8. These are the forms the reader refuses as
    // well, so the maker learns of them before signing.
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        UpdateFeed feed = good;
        change(feed);
        EXPECT_THROW(serializeFeed(feed), std::invalid_argument);
    }
}

TEST(UpdateFeed, TimesAreWrittenAndReadInUtc)
{
    // A leap day in its last second, the start of the epoch and the last day of year 9999, the
    // last year that fits four digits.
    for (const sys_seconds time : {kPublished, sys_seconds(sys_days{2028y / February / 29} + 23h + 59min + 59s),
                                   sys_seconds(sys_days{1970y / January / 1}), sys_seconds(sys_days{9999y / December / 31})}) {
        const std::string text = formatFeedTime(time);
        SCOPED_TRACE(text);
        EXPECT_EQ(parseFeedTime(text), std::optional<sys_seconds>(time));
    }
    // Compared with a fixed text, since a mistake made alike in writing and reading would survive
    // the round trip above.
    EXPECT_EQ(formatFeedTime(kPublished), "2026-12-15T20:00:00Z");
    EXPECT_THROW(formatFeedTime(sys_days{10000y / January / 1}), std::out_of_range);
}

TEST(UpdateFeed, Base64IsStrict)
{
    // Lengths 0 to 7 meet each padding more than once: none at 0, 3 and 6, two signs at 1, 4 and
    // 7, one sign at 2 and 5.
    for (std::size_t length = 0; length < 8; ++length) {
        std::vector<unsigned char> bytes(length);
        // With i at most 6 the values run from 247 down to 61, so they stay within a byte and
        // differ from each other.
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<unsigned char>(0xF7 - 31 * i);
        SCOPED_TRACE(length);
        EXPECT_EQ(encodeBase64(bytes), base64(bytes));
        EXPECT_EQ(decodeBase64(base64(bytes)), std::optional(bytes));
    }
    // Besides wrong lengths, misplaced padding, blanks and the URL alphabet, two entries have the
    // right shape but leave bits over. In "AB==" the B is 000001 and its low four bits belong to
    // no byte; in "AAB=" the low two do not. Taking them would give one byte string several
    // spellings.
    for (const char* bad : {"A", "AA", "AAA", "AB==", "AAB=", "A===", "====", "AA=A", "AA==AAAA", "AA AA", "AA-_", "AAA\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decodeBase64(bad));
    }
}

// ---------------------------------------------------------------------------
// The installer against the feed

class InstallerAgainstFeed : public ::testing::Test {
protected:
    // Runs before each test on a new fixture, so contents starts empty and the tests do not share
    // files. Of the feed only the size and the hash are set, which is what the installer is
    // checked against.
    void SetUp() override
    {
        // Larger than one piece the reader takes at a time.
        for (std::size_t i = 0; i < 100 * 1024 + 3; ++i)
            contents.push_back(static_cast<char>((i * 7919) >> 3));
        installer = dir.path() / "MixtrelSetup.exe";
        write(installer, contents);
        feed.size = contents.size();
        feed.sha256 = sha256(asBytes(contents));
    }

    static void write(const fs::path& path, const std::string& bytes)
    {
        // Binary mode keeps the bytes as they are; any translation of line ends would change the
        // size and the hash.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good());
    }

    // Inside the fixture this hides the outcome() for readings above. It puts the kind before a
    // colon and the reason after it, so the tests can cut out the kind and still print the whole
    // text. Exceptions other than FeedError are not caught and fail the test.
    static std::string outcome(const std::function<void()>& check)
    {
        try {
            check();
            return "accepted";
        } catch (const FeedError& error) {
            return std::string(feedErrorKindName(error.kind())) + ": " + error.what();
        }
    }

    TempDir dir;
    std::string contents;
    fs::path installer;
    UpdateFeed feed;
};

TEST_F(InstallerAgainstFeed, TheFeedsInstallerIsAcceptedThroughPathAndDescriptor)
{
    EXPECT_EQ(outcome([&] { checkInstallerAgainstFeed(installer, feed); }), "accepted");
    const int fd = ::open(installer.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Read from the start whatever the descriptor's offset, which is left as it was.
    ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
    // The file has 102403 bytes. Reading on from offset 1000 would find 101403 and refuse it for
    // its size.
    EXPECT_EQ(outcome([&] { checkInstallerAgainstFeed(fd, feed); }), "accepted");
    // Moving by 0 from the current position reports the offset without changing it.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1000);
    const InstallerDigest digest = digestInstaller(fd);
    EXPECT_EQ(digest.size, contents.size());
    EXPECT_EQ(digest.sha256, feed.sha256);
    ::close(fd);
}

TEST_F(InstallerAgainstFeed, AnotherInstallerIsRefused)
{
    const auto variant = [&](const std::string& name, const std::string& bytes) {
        const fs::path path = dir.path() / name;
        write(path, bytes);
        return path;
    };
    std::string flippedLate = contents;
    // Index 102401 lies in the three bytes after the first 100 KiB, so a reader that dropped the
    // last short piece would not notice the change.
    flippedLate[contents.size() - 2] ^= 0x01;
    std::string flippedEarly = contents;
    flippedEarly[0] ^= 0x80;
    UpdateFeed otherHash = feed;
    // Changes the last of the 32 bytes, which a comparison of just the start of the hash would
    // miss.
    otherHash.sha256[31] ^= 0x01;
    UpdateFeed otherSize = feed;
    otherSize.size += 1;

    struct Mismatch {
        const char* name;
        fs::path file;
        UpdateFeed feed;
    };
    // The first three rows and the last differ from the feed in size. The others have the right
    // size, so there the hash alone must find the difference.
    for (const Mismatch& m : std::initializer_list<Mismatch>{
             {"a byte longer", variant("longer.exe", contents + "x"), feed},
             {"a byte shorter", variant("shorter.exe", contents.substr(1)), feed},
             {"empty", variant("empty.exe", ""), feed},
             {"the same size, a byte changed near the end", variant("late.exe", flippedLate), feed},
             {"the same size, the first byte changed", variant("early.exe", flippedEarly), feed},
             {"the feed names another hash", installer, otherHash},
             {"the feed names another size", installer, otherSize},
         }) {
        SCOPED_TRACE(m.name);
        const std::string result = outcome([&] { checkInstallerAgainstFeed(m.file, m.feed); });
        // The kind is the text before the first colon; the full result is printed if it is another
        // one.
        EXPECT_EQ(result.substr(0, result.find(':')), "InstallerMismatch") << result;
    }
}

TEST_F(InstallerAgainstFeed, WhatIsNoRegularFileIsRefusedWithoutBlocking)
{
    // Nobody writes to this pipe, and a plain open for reading would wait for a writer. A check
    // that did so would hang the test instead of failing it.
    const fs::path fifo = dir.path() / "pipe.exe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A directory, a name with no file and the pipe all give InstallerUnreadable, which keeps
    // "could not be read" apart from "is not the right installer".
    for (const fs::path& path : {dir.path(), dir.path() / "missing.exe", fifo}) {
        SCOPED_TRACE(path.string());
        const std::string result = outcome([&] { checkInstallerAgainstFeed(path, feed); });
        EXPECT_EQ(result.substr(0, result.find(':')), "InstallerUnreadable") << result;
    }
}

} // namespace
