// The feed's JSON: one flat object of strings and integers, read strictly.
#include "updater/flat_json.h"

#include "updater/feed_error.h"
#include "updater/text_encoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace mixtrel::updater {
namespace {

// Packs the code point into one to four UTF-8 bytes, six bits in each byte after the first. For
// 0x20AC the third branch gives E2 82 AC. Surrogates are not checked here: readString refuses lone
// ones and joins pairs before it calls.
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

// Reads the text once from front to back. The methods share the cursor at_: each starts where it
// stands and leaves it just past what it took. An object serves for one read(), as nothing sets
// at_ back to 0, and it holds only views, so the text and the known keys must outlive it.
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
        // The empty object is settled here because the loop below demands a name each time round.
        // That is also why a comma before the closing brace is refused.
        if (peek() == '}') {
            ++at_;
        } else {
            for (;;) {
                skipBlanks();
                if (peek() != '"')
                    malformed(FeedReason::ExpectedFieldName);
                std::string key = readString();
                if (std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return field.first == key; }))
                    refuse(FeedReason::FieldTwice, {key});
                if (std::find(knownKeys_.begin(), knownKeys_.end(), key) == knownKeys_.end())
                    refuse(FeedReason::FieldUnknown, {key});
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
            malformed(FeedReason::ExpectedNothingAfterObject);
        return fields;
    }

private:
    // Reports at_ as a byte offset counted from 0, so a caller has to leave the cursor on the
    // offending byte before it calls.
    [[noreturn]] void malformed(FeedReason reason, const std::string& expected = {}) const
    {
        refuse(reason, {std::to_string(at_), expected});
    }

    // The cast keeps bytes from 0x80 up positive. Where char is signed, a 0xFF byte would
    // otherwise look like the -1 that means the end of the text.
    int peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }

    void expect(char c)
    {
        if (peek() != static_cast<unsigned char>(c))
            malformed(FeedReason::ExpectedCharacter, std::string(1, c));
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
        // Only the beginning is matched: "trueX" passes here and is refused by read(), which then
        // finds neither a comma nor a closing brace.
        for (const std::string_view literal : {"true", "false", "null"}) {
            if (text_.substr(at_, literal.size()) == literal) {
                at_ += literal.size();
                return {JsonValue::Type::Other, std::string(literal)};
            }
        }
        if (c == '[' || c == '{')
            refuse(c == '[' ? FeedReason::FieldHoldsArray : FeedReason::FieldHoldsObject, {key});
        malformed(FeedReason::ExpectedValue);
    }

    // Checks the grammar and keeps the number as text. Nothing is converted, so no length
    // overflows, and the range is left to whoever uses the value. "12" and "-0" become Integer;
    // "12.0" and "1e3" become Other, even though they are whole.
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
            // A zero must stand alone before any fraction or exponent: "0.5" goes on, while "01"
            // is refused with the offset of the 1.
            ++at_;
            if (peek() >= '0' && peek() <= '9')
                malformed(FeedReason::LeadingZero);
        } else if (digits() == 0) {
            malformed(FeedReason::ExpectedDigit);
        }
        bool integer = true;
        if (peek() == '.') {
            ++at_;
            if (digits() == 0)
                malformed(FeedReason::ExpectedFractionDigit);
            integer = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-')
                ++at_;
            if (digits() == 0)
                malformed(FeedReason::ExpectedExponentDigit);
            integer = false;
        }
        std::string number(text_.substr(start, at_ - start));
        return integer ? JsonValue{JsonValue::Type::Integer, std::move(number)}
                       : JsonValue{JsonValue::Type::Other, std::move(number)};
    }

    std::uint32_t readHex4()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = at_ < text_.size() ? hexValue(text_[at_]) : -1;
            if (digit < 0)
                malformed(FeedReason::ExpectedHexDigits);
            // Four digits reach 0xFFFF at most, so the value cannot overflow. "20AC" grows as 0x2,
            // 0x20, 0x20A, 0x20AC.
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
                malformed(FeedReason::StringNotClosed);
            if (c == '"') {
                ++at_;
                return out;
            }
            if (c < 0x20)
                malformed(FeedReason::ControlCharacterInString);
            if (c != '\\') {
                // Whole sequences are copied, so the cursor never stops inside a character, and a
                // byte that continues one is never looked at as a quote or a backslash.
                const std::size_t length = utf8SequenceAt(text_, at_);
                if (length == 0)
                    malformed(FeedReason::NotUtf8);
                out.append(text_.substr(at_, length));
                at_ += length;
                continue;
            }
            ++at_;
            // If the text ends after the backslash, this is -1 and the step below goes one past
            // the end. The default case steps back before it reports, so the offset is right there
            // too.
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
                    malformed(FeedReason::LowSurrogateAlone);
                if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                    if (text_.substr(at_, 2) != "\\u")
                        malformed(FeedReason::HighSurrogateAlone);
                    at_ += 2;
                    const std::uint32_t low = readHex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        malformed(FeedReason::HighSurrogateAlone);
                    // Each half carries ten bits. For D83D DE00 that is 0x10000 + (0x3D << 10) +
                    // 0x200 = 0x1F600.
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, codePoint);
                break;
            }
            default:
                --at_;
                malformed(FeedReason::UnknownEscape);
            }
        }
    }

    std::string_view text_;
    std::span<const std::string_view> knownKeys_;
    std::size_t at_ = 0;
};

} // namespace

std::vector<std::pair<std::string, JsonValue>> readFlatObject(std::string_view text,
                                                              std::span<const std::string_view> knownKeys)
{
    // The reader lives only for this call. The fields it returns own their strings, so they may
    // outlast the text.
    return FlatObjectReader(text, knownKeys).read();
}

void appendJsonString(std::string& out, std::string_view text, std::string_view name)
{
    // Checked before the first append, so out is unchanged when this throws.
    if (!isValidUtf8(text))
        throw std::invalid_argument("the feed's " + inQuotes(name) + " is not UTF-8");
    out += '"';
    // Going byte by byte is enough: every byte of a longer UTF-8 sequence is 0x80 or above,
    // matches no case and is copied as it is.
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

} // namespace mixtrel::updater
