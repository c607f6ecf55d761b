// A call run on a thread of its own: its end, its failure carried back, waiting with a limit
// and leaving a call that outlives its caller.
#include "base/background_call.h"

#include <QTest>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace kestrune;

namespace {

// Holds a call until released, from whichever thread.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void release() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
    }
};

}  // namespace

class TestBackgroundCall : public QObject {
    Q_OBJECT

private slots:
    void many_calls_side_by_side_all_complete();
    void failure_crosses_to_the_joining_thread();
    void finished_runs_after_the_outcome_is_recorded();
    void waiting_is_bounded_and_an_abandoned_call_runs_on();
};

void TestBackgroundCall::many_calls_side_by_side_all_complete() {
    std::atomic<long> sum = 0;
    for (int round = 0; round < 50; ++round) {
        std::vector<std::unique_ptr<BackgroundCall>> calls;
        for (int i = 1; i <= 40; ++i)
            calls.push_back(std::make_unique<BackgroundCall>([&sum, i] { sum += i; }));
        for (std::unique_ptr<BackgroundCall>& call : calls)
            call->join();
    }
    QCOMPARE(sum.load(), 50L * (40 * 41 / 2));
}

void TestBackgroundCall::failure_crosses_to_the_joining_thread() {
    for (int round = 0; round < 200; ++round) {
        BackgroundCall call([round] {
            if (round % 2 == 1)
                throw std::out_of_range("row " + std::to_string(round));
        });
        try {
            call.join();
            QVERIFY(round % 2 == 0);
        } catch (const std::out_of_range& error) {
            QCOMPARE(QByteArray(error.what()), "row " + QByteArray::number(round));
        }
        call.join();  // the failure is handed over once
    }
}

void TestBackgroundCall::finished_runs_after_the_outcome_is_recorded() {
    std::atomic<bool> seen_finished = false;
    std::unique_ptr<BackgroundCall> call;
    Gate started;
    call = std::make_unique<BackgroundCall>([&] { started.wait(); },
                                            [&] { seen_finished = call->finished(); });
    started.release();
    call->join();
    QVERIFY(seen_finished.load());
}

// A caller that gives up on a stuck call must be able to leave: the call's thread later ends
// on its own without touching the caller's stack (AddressSanitizer watches this).
void TestBackgroundCall::waiting_is_bounded_and_an_abandoned_call_runs_on() {
    auto gate = std::make_shared<Gate>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        BackgroundCall call([gate, ended] {
            gate->wait();
            *ended = true;
            throw std::runtime_error("nobody is listening");
        });
        QVERIFY(!call.wait_for(std::chrono::milliseconds(30)));
        QVERIFY(!call.finished());
        call.abandon();
    }
    gate->release();
    QTRY_VERIFY(ended->load());
}

QTEST_GUILESS_MAIN(TestBackgroundCall)
#include "test_background_call.moc"
