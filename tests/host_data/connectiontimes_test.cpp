#include "host/data/sdcomconnection.h"
#include "platform/rpc/transport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The host shell hands its settings' waits down through the environment:
// a connection made afterwards starts from them; what is not set, or not a
// positive number of milliseconds, keeps the connection's default.
TEST(ConnectionTimes, NewConnectionsTakeTheShellsWaitsFromTheEnvironment)
{
    const char *const variables[] = {rtl::rpc::ConnectTimeoutVariable, rtl::rpc::CallTimeoutVariable,
                                     rtl::rpc::FetchTimeoutVariable, rtl::rpc::KeepAliveTimeVariable,
                                     rtl::rpc::KeepAliveTimeoutVariable};
    for (const char *v : variables)
        qunsetenv(v);
    const SDCOMConnection plain;

    qputenv(rtl::rpc::ConnectTimeoutVariable, "1500");
    qputenv(rtl::rpc::CallTimeoutVariable, "0");
    qputenv(rtl::rpc::FetchTimeoutVariable, "diez");
    qputenv(rtl::rpc::KeepAliveTimeVariable, " 2000 ");
    qputenv(rtl::rpc::KeepAliveTimeoutVariable, "-5");
    const SDCOMConnection set;
    for (const char *v : variables)
        qunsetenv(v);

    EXPECT_EQ(set.connectTimeout(), 1500ms);
    EXPECT_EQ(set.callTimeout(), plain.callTimeout());
    EXPECT_EQ(set.fetchTimeout(), plain.fetchTimeout());
    EXPECT_EQ(set.keepAlive().time, 2000ms);
    EXPECT_EQ(set.keepAlive().timeout, plain.keepAlive().timeout);
    EXPECT_NE(plain.connectTimeout(), 1500ms);
    EXPECT_NE(plain.keepAlive().time, 2000ms);
}

} // namespace
