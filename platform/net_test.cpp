#include "platform/net.h"

#include <gtest/gtest.h>

#include <string>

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
