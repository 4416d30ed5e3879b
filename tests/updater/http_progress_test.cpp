#include "updater/http_client.h"
#include "tests/support/loopback_servers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

// A fast, large answer raises about sixty work events a second, not one per piece, and the last
// one always tells the whole count.
TEST(HttpClientProgress, WorkEventsAreThrottledAndEndExact)
{
    constexpr std::size_t kSize = 64u << 20;
    const std::string piece(1u << 20, 'x');
    LoopbackHttpServer server([&piece](httplib::Server& s) {
        s.Get("/big", [&piece](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(kSize, "application/octet-stream",
                                          [&piece](std::size_t, std::size_t length, httplib::DataSink& sink) {
                sink.write(piece.data(), std::min(length, piece.size()));
                return true;
            });
        });
    });
    mixtrel::updater::CookieStore cookies;
    mixtrel::updater::HttpClient client(cookies);
    std::vector<std::int64_t> counts;
    std::int64_t announced = -1;
    client.setProgressHandlers([&](std::int64_t max) { announced = max; },
                               [&](std::int64_t count) { counts.push_back(count); });
    struct Discard : mixtrel::updater::BodySink {
        void write(std::span<const char>) override { }
    } sink;
    const auto start = std::chrono::steady_clock::now();
    client.get(server.url("/big"), sink);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(announced, static_cast<std::int64_t>(kSize));
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), static_cast<std::int64_t>(kSize));
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    // Pieces arrive in at most 16 KiB at a time, so unthrottled there would be 4096 events or more.
    EXPECT_LE(counts.size(), static_cast<std::size_t>(seconds * 60 + 3))
        << counts.size() << " events in " << seconds << " s";
}

} // namespace
