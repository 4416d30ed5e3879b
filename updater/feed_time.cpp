// The feed's times as text.
#include "updater/feed_time.h"

#include <cstddef>
#include <cstdio>
#include <stdexcept>

namespace mixtrel::updater {

// Converts between UTC seconds and their fixed 20-character text. For years 0 to 9999 the two
// functions undo each other. parseFeedTime() checks the shape first, then reads digits at fixed
// positions, and checks the ranges last.
std::string formatFeedTime(std::chrono::sys_seconds time)
{
    using namespace std::chrono;
    // floor rounds towards the past, so one second before 1970 falls on 1969-12-31 with a clock of
    // 23:59:59 instead of a negative time on the next day.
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
    // Needs no checks of its own, because the loop above has proved that these positions hold
    // digits: in "2026-12-15T20:00:00Z", number(5, 2) is 1 * 10 + 2 = 12.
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
    // date.ok() refuses days such as 2026-02-30. A leap second written as 60 is refused too, since
    // sys_seconds does not count leap seconds.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

} // namespace mixtrel::updater
