// Catches faults in the mailbox that readers of one process keep replies in for each other:
// replies kept that nobody waits for, a reply taken by a reader of another class or twice,
// replies handed out of order, replies left behind when their last reader stops waiting, and
// the bound on what is kept overrun or never freed again.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "library/transactions/reply_mailbox.h"

namespace tarvek {
namespace {

std::vector<uint8_t> packet(uint8_t tag, std::size_t size = 8) {
    return std::vector<uint8_t>(size, tag);
}

TEST(ReplyMailbox, KeepsOnlyAwaitedClassesAndHandsEachReplyOnceInOrder) {
    ReplyMailbox mailbox;
    EXPECT_FALSE(mailbox.keepIfAwaited(3, packet(1))) << "nobody waits for class 3";

    const AwaitedClass awaited(&mailbox, 3);
    EXPECT_FALSE(mailbox.keepIfAwaited(4, packet(2))) << "class 4 is still nobody's";
    EXPECT_TRUE(mailbox.keepIfAwaited(3, packet(3)));
    EXPECT_TRUE(mailbox.keepIfAwaited(3, packet(4)));

    EXPECT_FALSE(mailbox.take(4));
    EXPECT_EQ(mailbox.take(3), packet(3));
    EXPECT_EQ(mailbox.take(3), packet(4));
    EXPECT_FALSE(mailbox.take(3)) << "each reply goes to one reader";
}

TEST(ReplyMailbox, RepliesGoWhenTheirLastReaderStopsWaiting) {
    ReplyMailbox mailbox;
    {
        const AwaitedClass first(&mailbox, 5);
        {
            const AwaitedClass second(&mailbox, 5);
            ASSERT_TRUE(mailbox.keepIfAwaited(5, packet(1)));
        }
        EXPECT_EQ(mailbox.take(5), packet(1)) << "a reader of class 5 still waits";
        ASSERT_TRUE(mailbox.keepIfAwaited(5, packet(2)));
    }
    EXPECT_FALSE(mailbox.take(5)) << "kept for nobody";

    // What was dropped gave its room back: the whole capacity can be kept again.
    const AwaitedClass again(&mailbox, 5);
    EXPECT_TRUE(mailbox.keepIfAwaited(5, packet(3, ReplyMailbox::kCapacityBytes)));
}

TEST(ReplyMailbox, KeepsNoMoreThanItsCapacityAndTakingFreesRoom) {
    ReplyMailbox mailbox;
    const AwaitedClass awaited(&mailbox, 7);
    const std::size_t half = ReplyMailbox::kCapacityBytes / 2;
    ASSERT_TRUE(mailbox.keepIfAwaited(7, packet(1, half)));
    ASSERT_TRUE(mailbox.keepIfAwaited(7, packet(2, half)));
    EXPECT_FALSE(mailbox.keepIfAwaited(7, packet(3, 1))) << "one byte past the capacity";

    EXPECT_EQ(mailbox.take(7), packet(1, half));
    EXPECT_TRUE(mailbox.keepIfAwaited(7, packet(4, half)));
    EXPECT_EQ(mailbox.take(7), packet(2, half));
    EXPECT_EQ(mailbox.take(7), packet(4, half));
}

}  // namespace
}  // namespace tarvek
