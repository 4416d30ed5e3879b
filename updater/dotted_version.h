#pragma once

// Versions as the feed and the settings write them: dotted digits, ordered part by part.

#include <compare>
#include <string_view>

namespace mixtrel::updater {

// Dotted digits: one or more runs of digits, separated by single dots ("2.4.1", "1003").
bool isDottedVersion(std::string_view version);
// Part by part as numbers of any length (2.10 > 2.9); missing parts count as 0 (2.4 == 2.4.0).
// Throws std::invalid_argument unless both are dotted digits.
std::strong_ordering compareVersions(std::string_view a, std::string_view b);
// Throws std::invalid_argument, naming the version as `what`, unless it is dotted digits.
void requireDotted(std::string_view version, std::string_view what);

} // namespace mixtrel::updater
