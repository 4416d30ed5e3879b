#include "platform/connectivity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace mixtrel::platform;

// Run twice by CTest: on this machine, whose network is configured, and inside a new network
// namespace (unshare -n), where only a loopback interface exists.
TEST(Connectivity, AnswersFromTheSystemsNetworkState)
{
    const char* expected = std::getenv("MIXTREL_EXPECT_NETWORK");
    ASSERT_NE(expected, nullptr) << "run through CTest, which says what to expect";
    EXPECT_EQ(hasConfiguredNetwork(), std::string(expected) == "1");
}
