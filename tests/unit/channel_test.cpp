/*
 * Tests the sender and receiver pair from make_channel. Values arrive in order, and a send never
 * waits. A send fails and hands its value back once the receiver is gone. Closed is reported only
 * after the queue drains, and a blocking receive wakes for a value or for the sender's release.
 * The on_send callback fires when a value lands in an empty queue, and never after the receiver is
 * released.
 */
#include "messages/channel.hpp"

#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace qel {
namespace {

TEST(Channel, DeliversInOrderWithoutBlockingTheSender) {
    auto [sender, receiver] = make_channel<int>();
    // 10000 sends before any receive show that send queues without waiting for the receiver.
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(sender.send(i));
    for (int i = 0; i < 10000; ++i)
        EXPECT_EQ(receiver.try_receive().value(), i);
    EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Empty);
}

TEST(Channel, SendFailsOnceTheReceiverIsReleasedAndReturnsTheValue) {
    auto [sender, receiver] = make_channel<std::string>();
    { auto gone = std::move(receiver); }
    auto result = sender.send("kept");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "kept");
}

TEST(Channel, ReceiveReportsClosedOnlyAfterTheQueueIsEmpty) {
    auto [sender, receiver] = make_channel<int>();
    ASSERT_TRUE(sender.send(1));
    ASSERT_TRUE(sender.send(2));
    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.receive(), 1);
    EXPECT_EQ(receiver.try_receive().value(), 2);
    EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Closed);
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(Channel, BlockingReceiveWakesForAValueAndForTheSenderGoing) {
    auto [sender, receiver] = make_channel<int>();
    std::thread producer([s = std::move(sender)]() mutable {
        (void)s.send(7);
        // Leaving the scope releases the sender and must wake the waiting receiver.
    });
    EXPECT_EQ(receiver.receive(), 7);
    EXPECT_EQ(receiver.receive(), std::nullopt);
    producer.join();
}

TEST(Channel, TheSendingEndWakesTheReceiverWhenSomethingArrivesInAnEmptyQueue) {
    auto [sender, receiver] = make_channel<int>();
    int wakes = 0;
    receiver.on_send([&] { ++wakes; });
    ASSERT_TRUE(sender.send(1));
    ASSERT_TRUE(sender.send(2));
    EXPECT_EQ(wakes, 1) << "one wake for what is queued until the receiver takes it";
    // Draining empties the queue, so the next send again counts as arriving in an empty queue and
    // wakes once more.
    while (receiver.try_receive()) {
    }
    ASSERT_TRUE(sender.send(3));
    EXPECT_EQ(wakes, 2);
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(4));
    EXPECT_EQ(wakes, 2) << "never once the receiving end is gone";
}

} // namespace
} // namespace qel
