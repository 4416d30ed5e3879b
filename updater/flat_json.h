#pragma once

// The feed's JSON: a strict reader of exactly one flat object of strings and integers, and the
// string writer the feed's serializer uses.
//
// A reader of its own rather than a library: the updater's core carries no toolkit (Qt's JSON
// would tie it to Qt), the feed needs nothing more, and general parsers each settle duplicate
// keys, lone surrogates, a byte-order mark or nesting their own way, where this one refuses every
// one of them. It only ever reads bytes whose signature has verified, and those are at most
// kMaxFeedSize. It refuses with FeedError.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mixtrel::updater {

struct JsonValue {
    enum class Type { String, Integer, Other };
    Type type = Type::Other;
    std::string text; // the decoded string, the integer's digits, or the value as written
};

// The fields of the one object `text` holds, in their order. Throws FeedError: Malformed,
// DuplicateField, UnknownField for a key not in knownKeys, WrongType for an array or an object.
std::vector<std::pair<std::string, JsonValue>> readFlatObject(std::string_view text,
                                                              std::span<const std::string_view> knownKeys);

// Appends `text` as a JSON string; std::invalid_argument, naming the feed's field `name`, unless
// it is UTF-8.
void appendJsonString(std::string& out, std::string_view text, std::string_view name);

} // namespace mixtrel::updater
