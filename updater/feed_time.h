#pragma once

// The feed's times: RFC 3339 in UTC to the second, exactly as "2026-12-15T20:00:00Z".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mixtrel::updater {

// Years 0000 to 9999; std::out_of_range beyond them.
std::string formatFeedTime(std::chrono::sys_seconds time);
// nullopt for anything but that one form of a real date and time.
std::optional<std::chrono::sys_seconds> parseFeedTime(std::string_view text);

} // namespace mixtrel::updater
