// The preview's background thread: the newest task wins, results arrive
// whole on the owner's thread, and shutting down waits for the running task.

#include <gtest/gtest.h>

#include <QtCore/QThread>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pdf_stamp/window_model/preview_worker.h"

namespace {

using pdf_stamp::window_model::PreviewWorker;
using namespace std::chrono_literals;

// A task that runs until it is cancelled (or `limit` passes), then returns
// a completion that records `name`.
PreviewWorker::Task until_cancelled(std::vector<std::string>& delivered, std::string name,
                                    std::atomic<bool>& started, std::atomic<bool>& saw_cancel) {
  // The lambda holds delivered and both flags by reference, so they must outlive the task, while
  // name is copied. The completion only pushes when something runs it, so delivered shows exactly
  // which completions the worker ran.
  return [&delivered, name, &started, &saw_cancel](const std::atomic<bool>& cancelled) {
    started = true;
    // The 20 s limit stops a worker that never sets the flag from hanging the test. saw_cancel
    // then stays false and the test's expectation fails instead.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!cancelled && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    // The flag is read after the loop so a test can tell a cancel apart from the timeout.
    saw_cancel = cancelled.load();
    return PreviewWorker::Completion([&delivered, name] { delivered.push_back(name); });
  };
}

// The task returns at once. When ran_on is given, the completion records the thread it ran on, so
// a test can compare it with the owner's thread.
PreviewWorker::Task quick(std::vector<std::string>& delivered, std::string name,
                          QThread** ran_on = nullptr) {
  return [&delivered, name, ran_on](const std::atomic<bool>&) {
    return PreviewWorker::Completion([&delivered, name, ran_on] {
      delivered.push_back(name);
      if (ran_on != nullptr) *ran_on = QThread::currentThread();
    });
  };
}

TEST(PreviewWorker, ANewTaskStopsTheRunningOneAndOnlyItsResultArrives) {
  PreviewWorker worker;
  std::vector<std::string> delivered;
  std::vector<std::string> failures;
  std::atomic<bool> started{false};
  std::atomic<bool> saw_cancel{false};
  worker.submit("first", until_cancelled(delivered, "first", started, saw_cancel),
                [&](const std::string& message) { failures.push_back(message); });
  // The test waits until the first task is really running, so the second submit must stop a
  // running task rather than replace a pending one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 5000));
  EXPECT_TRUE(worker.busy());
  EXPECT_EQ(worker.label(), "first");

  QThread* ran_on = nullptr;
  // The label switches at once, before the first task has even stopped.
  worker.submit("second", quick(delivered, "second", &ran_on), [&](const std::string& m) { failures.push_back(m); });
  EXPECT_EQ(worker.label(), "second");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !worker.busy(); }, 5000));
  // Once busy() is false, a short wait gives any stray completion of "first" time to arrive
  // through the event loop, where the delivered check would catch it.
  QTest::qWait(50);  // nothing late may follow
  EXPECT_TRUE(saw_cancel) << "the running task was asked to stop";
  EXPECT_EQ(delivered, std::vector<std::string>{"second"});
  EXPECT_TRUE(failures.empty());
  // ran_on is written inside the completion, so matching the test's own thread shows completions
  // run on the worker's owner.
  EXPECT_EQ(ran_on, QThread::currentThread()) << "results run on the owner's thread";
}

TEST(PreviewWorker, PendingTasksAreDroppedAndCancelDeliversNothing) {
  PreviewWorker worker;
  std::vector<std::string> delivered;
  std::atomic<bool> started{false};
  std::atomic<bool> saw_cancel{false};
  const auto ignore = [](const std::string&) {};
  // The blocker keeps the worker busy so that a, b and c wait behind it, and only the newest, c,
  // is expected to run.
  worker.submit("blocker", until_cancelled(delivered, "blocker", started, saw_cancel), ignore);
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 5000));
  worker.submit("a", quick(delivered, "a"), ignore);
  worker.submit("b", quick(delivered, "b"), ignore);
  worker.submit("c", quick(delivered, "c"), ignore);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !worker.busy(); }, 5000));
  EXPECT_EQ(delivered, std::vector<std::string>{"c"});

  // started is reset so the next wait sees the new task start, not the blocker.
  started = false;
  worker.submit("cancelled", until_cancelled(delivered, "cancelled", started, saw_cancel), ignore);
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 5000));
  // cancel() must leave the worker idle at once, and the 100 ms wait shows the cancelled task's
  // completion never arrives.
  worker.cancel();
  EXPECT_FALSE(worker.busy());
  QTest::qWait(100);
  EXPECT_EQ(delivered, std::vector<std::string>{"c"});
}

TEST(PreviewWorker, AFailureArrivesWithItsMessage) {
  PreviewWorker worker;
  std::vector<std::string> failures;
  worker.submit(
      "fails",
      [](const std::atomic<bool>&) -> PreviewWorker::Completion { throw std::runtime_error("无法打开"); },
      [&](const std::string& message) { failures.push_back(message); });
  // The task throws instead of returning a completion, and the exception's text, non-ASCII
  // included, must reach the failure callback unchanged.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !worker.busy(); }, 5000));
  EXPECT_EQ(failures, std::vector<std::string>{"无法打开"});
}

TEST(PreviewWorker, ShutDownWaitsForTheRunningTaskAndTakesNoMore) {
  std::vector<std::string> delivered;
  std::atomic<bool> started{false};
  std::atomic<bool> saw_cancel{false};
  {
    PreviewWorker worker;
    worker.submit("long", until_cancelled(delivered, "long", started, saw_cancel), [](const std::string&) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 5000));
    // shut_down must block until the task has seen its flag, because saw_cancel is checked right
    // after with no wait. A submit after it must be refused.
    worker.shut_down();
    EXPECT_TRUE(saw_cancel) << "shut_down returned before the task had seen its flag";
    worker.submit("after", quick(delivered, "after"), [](const std::string&) {});
    EXPECT_FALSE(worker.busy());
  }  // the destructor after shut_down joins nothing and throws nothing
  // The wait comes after the worker is destroyed, so any completion still queued would have run by
  // now.
  QTest::qWait(50);
  EXPECT_TRUE(delivered.empty());
}

}  // namespace
