// The bounded hand-over between two threads: order, bounds, early ends on either side and
// failures that cross from one thread to the other.
#include "base/background_call.h"
#include "base/bounded_channel.h"

#include <QTest>
#include <atomic>
#include <stdexcept>
#include <vector>

using namespace kestrune;

// Runs a producer on a BackgroundCall and the consumer on the test's own thread, with one
// BoundedChannel between them. The producer sends numbered items, so a lost, doubled or reordered
// item shows in the numbers the consumer sees. Both ways of ending are tried: close, with or
// without an exception, ends the consumer's pops after the waiting items, and cancel ends the
// producer's pushes. In each test join() follows the drain or the cancel, because a producer held
// at a full channel could not finish before that.
class TestBoundedChannel : public QObject {
    Q_OBJECT

private slots:
    void every_item_arrives_once_in_order_data();
    void every_item_arrives_once_in_order();
    void producer_failure_arrives_after_its_items();
    void consumer_stopping_early_releases_the_producer_data();
    void consumer_stopping_early_releases_the_producer();
    void consumer_failure_reaches_the_producer();
    void waiting_items_stay_within_capacity();
};

void TestBoundedChannel::every_item_arrives_once_in_order_data() {
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("spares");
    QTest::addColumn<int>("items");
    QTest::newRow("one waiting at a time") << 1 << 0 << 50000;
    QTest::newRow("a few waiting, buffers reused") << 3 << 4 << 200000;
    QTest::newRow("nothing sent") << 2 << 2 << 0;
}

// Buffers go back and forth as the real users send them: a reused buffer must arrive with
// the values the producer put into it, not those of its previous trip.
void TestBoundedChannel::every_item_arrives_once_in_order() {
    QFETCH(int, capacity);
    QFETCH(int, spares);
    QFETCH(int, items);
    BoundedChannel<std::vector<int>> channel{size_t(capacity), size_t(spares)};
    BackgroundCall producer([&] {
        for (int i = 0; i < items; ++i) {
            std::vector<int> buffer = channel.take_spare().value_or(std::vector<int>{});
            // Lengths cycle from 1 to 5 and the value is the item number, so item 7 is three
            // sevens. Values left from an earlier trip would show as a wrong length or number.
            buffer.assign(size_t(1 + i % 5), i);
            if (!channel.push(std::move(buffer)))
                break;
        }
        channel.close();
    });
    int expected = 0;
    // Mismatches are gathered in a flag because QVERIFY returns from the function on failure,
    // which would leave the loop while the producer may still be pushing.
    bool in_order = true;
    while (std::optional<std::vector<int>> buffer = channel.pop()) {
        // The size is compared first, so front() and back() are not called on an empty vector.
        in_order = in_order && buffer->size() == size_t(1 + expected % 5) &&
                   buffer->front() == expected && buffer->back() == expected;
        ++expected;
        channel.give_back(std::move(*buffer));
    }
    producer.join();
    QVERIFY(in_order);
    QCOMPARE(expected, items);
    QVERIFY(!channel.pop().has_value());  // stays ended
}

void TestBoundedChannel::producer_failure_arrives_after_its_items() {
    // Round 0 fails before any item is sent, round 199 after 1393 items.
    for (int round = 0; round < 200; ++round) {
        BoundedChannel<int> channel(2);
        const int sent = round * 7;
        BackgroundCall producer([&] {
            try {
                for (int i = 0; i < sent; ++i)
                    channel.push(i);
                throw std::runtime_error("disk gone at " + std::to_string(sent));
            } catch (...) {
                // The exception has to be captured inside the handler. It travels through the
                // channel, so pop() throws it below and join() has nothing to rethrow.
                channel.close(std::current_exception());
            }
        });
        int received = 0;
        QString failure;
        try {
            while (channel.pop())
                ++received;
        } catch (const std::runtime_error& error) {
            failure = QString::fromUtf8(error.what());
        }
        producer.join();
        QCOMPARE(received, sent);
        QCOMPARE(failure, QStringLiteral("disk gone at %1").arg(sent));
    }
}

void TestBoundedChannel::consumer_stopping_early_releases_the_producer_data() {
    QTest::addColumn<int>("taken");
    QTest::newRow("before the first item") << 0;
    QTest::newRow("after one item") << 1;
    QTest::newRow("after many items") << 500;
}

// A consumer that stops must never leave the producer waiting on a full channel, whatever
// the point at which the two threads are.
void TestBoundedChannel::consumer_stopping_early_releases_the_producer() {
    QFETCH(int, taken);
    for (int round = 0; round < 100; ++round) {
        BoundedChannel<int> channel(1);
        std::atomic<int> refused = 0;
        BackgroundCall producer([&] {
            // At most 500 items are taken and one can wait, so the producer cannot run out of
            // numbers before the cancel. That is why exactly one refusal is expected.
            for (int i = 0; i < 1000000; ++i) {
                if (!channel.push(i)) {
                    ++refused;
                    break;
                }
            }
            channel.close();
        });
        for (int i = 0; i < taken; ++i)
            QCOMPARE(channel.pop().value_or(-1), i);
        channel.cancel();
        producer.join();  // hangs here if the producer was left waiting
        QCOMPARE(refused.load(), 1);
        // An item may still have been waiting at the cancel; it must be dropped, not delivered.
        QVERIFY(!channel.pop().has_value());
    }
}

void TestBoundedChannel::consumer_failure_reaches_the_producer() {
    BoundedChannel<int> channel(2);
    BackgroundCall producer([&] {
        // The loop has no exit of its own and ignores the result of push(). It ends when push()
        // throws the consumer's exception, which the BackgroundCall then hands on through join().
        for (int i = 0;; ++i)
            channel.push(i);
    });
    QCOMPARE(channel.pop().value_or(-1), 0);
    channel.cancel(std::make_exception_ptr(std::invalid_argument("compressor failed")));
    try {
        producer.join();
        QFAIL("the producer did not see the consumer's failure");
    } catch (const std::invalid_argument& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("compressor failed"));
    }
}

void TestBoundedChannel::waiting_items_stay_within_capacity() {
    BoundedChannel<int> channel(3);
    // Counts pushes that have returned. With three places the fourth push blocks, so the count
    // rests at 3 until an item is taken.
    std::atomic<int> pushed = 0;
    BackgroundCall producer([&] {
        for (int i = 0; i < 10; ++i) {
            channel.push(i);
            ++pushed;
        }
        channel.close();
    });
    // The producer is held at the capacity until the consumer takes an item.
    QTRY_COMPARE(pushed.load(), 3);
    // The pause gives a fourth push time to get through wrongly before the count is compared
    // again.
    QVERIFY(!producer.wait_for(std::chrono::milliseconds(50)));
    QCOMPARE(pushed.load(), 3);
    QCOMPARE(channel.pop().value_or(-1), 0);
    QTRY_COMPARE(pushed.load(), 4);
    int last = -1;
    while (std::optional<int> item = channel.pop())
        last = *item;
    producer.join();
    QCOMPARE(last, 9);
}

QTEST_GUILESS_MAIN(TestBoundedChannel)
#include "test_bounded_channel.moc"
