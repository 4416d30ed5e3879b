// Dotted versions and their order.
#include "updater/dotted_version.h"

#include "updater/feed_error.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace mixtrel::updater {
namespace {

// The parts of a dotted version without their leading zeros.
std::vector<std::string_view> versionParts(std::string_view version)
{
    // The parts are views into version and are valid only as long as its text.
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t dot = version.find('.');
        std::string_view part = version.substr(0, dot);
        // The last digit stays, so "00" becomes "0" and not an empty part; "1.02.0" gives "1", "2"
        // and "0".
        while (part.size() > 1 && part.front() == '0')
            part.remove_prefix(1);
        parts.push_back(part);
        if (dot == std::string_view::npos)
            return parts;
        version.remove_prefix(dot + 1);
    }
}

} // namespace

bool isDottedVersion(std::string_view version)
{
    // True right after a digit. A dot needs one before it and the text must end on one, so "",
    // ".1", "1..2" and "1." are all refused.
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

void requireDotted(std::string_view version, std::string_view what)
{
    if (!isDottedVersion(version))
        throw std::invalid_argument(std::string(what) + " " + inQuotes(version) + " is not dotted digits");
}

std::strong_ordering compareVersions(std::string_view a, std::string_view b)
{
    requireDotted(a, "the version");
    requireDotted(b, "the version");
    const auto left = versionParts(a);
    const auto right = versionParts(b);
    // A missing part counts as 0, so "1.2" equals "1.2.0".
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::string_view x = i < left.size() ? left[i] : "0";
        const std::string_view y = i < right.size() ? right[i] : "0";
        // Without leading zeros, the longer number is the larger; of equal length, the text orders them.
        if (x.size() != y.size())
            return x.size() <=> y.size();
        // Comparing text instead of converting to integers means a long part cannot overflow. "10"
        // beats "9" by length above, "12" beats "10" here.
        if (const int order = x.compare(y); order != 0)
            return order <=> 0;
    }
    return std::strong_ordering::equal;
}

} // namespace mixtrel::updater
