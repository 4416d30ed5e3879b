// Number conversions and the general format over a million values, against std::from_chars and
// std::to_chars on the same values, measured in the same run.
#include "calculator/number_conversion.h"
#include "calculator/number_format.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace mixtrel::calculator;

namespace {

using Clock = std::chrono::steady_clock;

// Runs the work five times and returns the shortest round in seconds. The minimum is taken because
// other activity on the machine can only lengthen a round, never shorten it. The work has to be
// repeatable: it runs again on the same inputs and overwrites its own result.
template <typename F>
double bestSeconds(F&& work)
{
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Each timed loop stores its total in one of these. A volatile write must be carried out, so the
// compiler cannot drop the loop as work whose result nobody uses.
volatile double doubleSink;
volatile long long intSink;

// Takes both times in seconds and prints milliseconds. The ratio is ours over the baseline, so
// 0.120 against 0.050 prints 120.0 ms, 50.0 ms and 2.40. The goal is only printed beside it;
// missing it does not change the exit code.
void report(const char* what, double ours, double baseline, const char* against, double goal)
{
    std::printf("%-28s %8.1f ms   %-22s %8.1f ms   ratio %.2f (goal <= %g)\n", what, ours * 1e3, against,
                baseline * 1e3, ours / baseline, goal);
}

} // namespace

int main()
{
    constexpr int kCount = 1'000'000;
    // The fixed seed gives the same values on every run of the same build, so two runs can be
    // compared.
    std::mt19937_64 random(42);
    std::vector<double> values(kCount);
    std::uniform_real_distribution<double> everyday(0, 1000);
    std::uniform_int_distribution<int> exponent(-30, 30);
    // Odd places hold plain values below 1000; even places are scaled by a power of ten from -30
    // to 30, so very small and very large numbers are timed as well.
    for (int i = 0; i < kCount; ++i)
        values[i] = i % 2 ? everyday(random) : everyday(random) * std::pow(10.0, exponent(random));

    std::vector<std::string> generalTexts(kCount);
    std::vector<std::string> shortestTexts(kCount);
    std::vector<std::string> intTexts(kCount);
    std::uniform_int_distribution<std::int32_t> ints(std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max());
    for (int i = 0; i < kCount; ++i) {
        // Made before any clock starts. Both decimal parsers later read these same texts, with a
        // point as separator because from_chars accepts no other.
        generalTexts[i] = formatGeneral(values[i], ".");
        char buffer[64];
        shortestTexts[i].assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, values[i]).ptr);
        intTexts[i] = std::to_string(ints(random));
    }

    const double format = bestSeconds([&] {
        std::size_t length = 0;
        for (double v : values)
            length += formatGeneral(v, ".").size();
        intSink = static_cast<long long>(length);
    });
    const double toChars = bestSeconds([&] {
        std::size_t length = 0;
        char buffer[64];
        for (double v : values) {
            // to_chars writes no terminating null, so the returned end pointer bounds the text.
            // Building the string puts its cost into the baseline too.
            std::string text(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
            length += text.size();
        }
        intSink = static_cast<long long>(length);
    });
    const double parseFloat = bestSeconds([&] {
        double sum = 0;
        for (const std::string& text : generalTexts)
            sum += strToFloat(text, ".");
        doubleSink = sum;
    });
    const double fromCharsFloat = bestSeconds([&] {
        double sum = 0;
        for (const std::string& text : generalTexts) {
            double v = 0;
            std::from_chars(text.data(), text.data() + text.size(), v);
            sum += v;
        }
        doubleSink = sum;
    });
    const double parseInt = bestSeconds([&] {
        // A million 32-bit values can add up to about 2.1e15 in magnitude, which needs the 64-bit
        // sum.
        long long sum = 0;
        for (const std::string& text : intTexts)
            sum += strToInt(text);
        intSink = sum;
    });
    const double fromCharsInt = bestSeconds([&] {
        long long sum = 0;
        for (const std::string& text : intTexts) {
            std::int32_t v = 0;
            std::from_chars(text.data(), text.data() + text.size(), v);
            sum += v;
        }
        intSink = sum;
    });

    std::printf("%d values, best of 5 rounds\n", kCount);
    report("general format", format, toChars, "to_chars (shortest)", 3);
    // Every Calculate reads every row back, so this one is held closer.
    report("decimal conversion", parseFloat, fromCharsFloat, "from_chars double", 2);
    report("whole-number conversion", parseInt, fromCharsInt, "from_chars int32", 3);
}
