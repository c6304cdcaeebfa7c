#include "platform/net.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <functional>
#include <string>

#include "tests/support/signal_storm.h"

using namespace platform::net;

TEST(Net, ListensOnLoopbackAndCarriesBytesBothWays) {
    Listener l = listen_loopback(16);
    ASSERT_GE(l.fd, 0) << l.error;
    ASSERT_GT(l.port, 0);
    int c = connect_loopback(l.port);
    ASSERT_GE(c, 0);
    Accepted a = accept_conn(l.fd);
    ASSERT_EQ(a.status, Accept_Status::Ok);
    ASSERT_TRUE(send_all(c, "ping"));
    char buf[16];
    Received r = recv_some(a.fd, buf, sizeof buf);
    ASSERT_EQ(r.status, Recv_Status::Data);
    EXPECT_EQ(std::string(buf, r.count), "ping");

    // A receive time-out reports Timeout, not an error or the end.
    set_recv_timeout(a.fd, 5);
    EXPECT_EQ(recv_some(a.fd, buf, sizeof buf).status, Recv_Status::Timeout);
    set_recv_timeout(a.fd, 0);

    // Stray bytes from a waiting peer are dropped without counting as gone; its close counts.
    ASSERT_TRUE(send_all(c, "\r\n"));
    EXPECT_FALSE(peer_gone(a.fd, 50));
    EXPECT_FALSE(peer_gone(a.fd, 1));
    close_socket(c);
    EXPECT_TRUE(peer_gone(a.fd, 200));
    close_socket(a.fd);
    close_socket(l.fd);
}

TEST(Net, TwoListenersGetDifferentPorts) {
    Listener a = listen_loopback(4), b = listen_loopback(4);
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);
    EXPECT_NE(a.port, b.port);
    close_socket(a.fd);
    close_socket(b.fd);
    EXPECT_LT(connect_loopback(a.port), 0);
}

// Every wait on a peer that accepted and says nothing ends at its deadline even while a signal
// interrupts it far more often than its time-out: the time left is counted from the start, not
// begun again after each interruption.
TEST(Net, DeadlinesHoldWhileSignalsInterruptTheWait) {
    Listener l = listen_loopback(4);
    ASSERT_GE(l.fd, 0) << l.error;
    int c = connect_loopback(l.port);
    ASSERT_GE(c, 0);
    Accepted silent = accept_conn(l.fd);
    ASSERT_EQ(silent.status, Accept_Status::Ok);
    char buf[16];
    struct Case {
        const char* what;
        std::function<bool()> times_out;
    } cases[] = {
        {"recv_some under a receive time-out",
         [&] {
             set_recv_timeout(c, 150);
             Received r = recv_some(c, buf, sizeof buf);
             set_recv_timeout(c, 0);
             return r.status == Recv_Status::Timeout;
         }},
        {"recv_within",
         [&] { return recv_within(c, buf, sizeof buf, 150).status == Recv_Status::Timeout; }},
        {"wait_ready", [&] { return wait_ready(c, POLLIN, 150) == Wait_Status::Timeout; }},
    };
    for (const Case& k : cases) {
        testsupport::Signal_Storm storm(10);
        EXPECT_TRUE(k.times_out()) << k.what;
        storm.stop();
        EXPECT_FALSE(storm.ran_out()) << k.what << ": still waiting after every signal";
        EXPECT_GT(storm.sent(), 1) << k.what;
    }
    // Bytes that come within the time-out are read at once.
    ASSERT_TRUE(send_all(silent.fd, "late"));
    Received r = recv_within(c, buf, sizeof buf, 5000);
    ASSERT_EQ(r.status, Recv_Status::Data);
    EXPECT_EQ(std::string(buf, r.count), "late");
    close_socket(silent.fd);
    EXPECT_EQ(recv_within(c, buf, sizeof buf, 5000).status, Recv_Status::End);
    close_socket(c);
    close_socket(l.fd);
}
