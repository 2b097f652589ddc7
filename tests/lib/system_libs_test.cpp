// The host's thread and filesystem libraries over the operating-system
// layer: threads that run and join, auto-reset events, recursive mutexes,
// sleeping, directory listings, directory tests and modification times.
// Their records come from the engine allocator, so the engine runs and the
// fixture checks that every record is given back.
#include <sys/stat.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>

#include "kelo/lib/system_libs.h"
#include "tests/lib/temp_dir.h"
#include "tests/object/engine_fixture.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;

using SystemThreads = test::EngineTest;

struct RunRecord {
  std::atomic<int> value{0};
  std::thread::id ran_on;
};

void* record_run(void* argument) {
  RunRecord* r = static_cast<RunRecord*>(argument);
  r->ran_on = std::this_thread::get_id();
  std::this_thread::sleep_for(20ms);
  r->value = 42;
  return nullptr;
}

TEST_F(SystemThreads, AThreadRunsElsewhereAndJoins) {
  WinThreadLib lib;
  RunRecord record;
  Handle t = lib.new_thread();
  ASSERT_NE(t, nullptr);
  EXPECT_NE(lib.start_thread(t, record_run, &record), nullptr);
  lib.join_thread(t);
  EXPECT_EQ(record.value, 42);  // join waited for the function's end
  EXPECT_NE(record.ran_on, std::this_thread::get_id());
  lib.join_thread(t);  // a second join returns at once
  // A joined record can start again.
  record.value = 0;
  EXPECT_NE(lib.start_thread(t, record_run, &record), nullptr);
  lib.join_thread(t);
  EXPECT_EQ(record.value, 42);
  lib.delete_thread(t);

  // A thread never started joins at once; a null handle starts nothing.
  Handle idle = lib.new_thread();
  lib.join_thread(idle);
  lib.delete_thread(idle);
  EXPECT_EQ(lib.start_thread(nullptr, record_run, &record), nullptr);
}

struct EventWaiters {
  WinThreadLib* lib;
  Handle event;
  std::atomic<int> woken{0};
};

void* wait_once(void* argument) {
  EventWaiters* w = static_cast<EventWaiters*>(argument);
  w->lib->wait_event(w->event);
  ++w->woken;
  return nullptr;
}

TEST_F(SystemThreads, AnAutoResetEventWakesOneWaiterPerSignal) {
  WinThreadLib lib;
  EventWaiters w{&lib, lib.new_event()};
  ASSERT_NE(w.event, nullptr);
  Handle a = lib.new_thread();
  Handle b = lib.new_thread();
  lib.start_thread(a, wait_once, &w);
  lib.start_thread(b, wait_once, &w);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(w.woken, 0);

  lib.signal_event(w.event);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(w.woken, 1);  // the event reset itself after one waiter
  lib.signal_event(w.event);
  lib.join_thread(a);
  lib.join_thread(b);
  EXPECT_EQ(w.woken, 2);

  // A signal with nobody waiting stays set for the next waiter, and two
  // such signals count once.
  lib.signal_event(w.event);
  lib.signal_event(w.event);
  lib.wait_event(w.event);
  lib.start_thread(a, wait_once, &w);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(w.woken, 2);
  lib.signal_event(w.event);
  lib.join_thread(a);
  EXPECT_EQ(w.woken, 3);

  lib.delete_thread(a);
  lib.delete_thread(b);
  lib.delete_event(w.event);
}

struct Counter {
  WinThreadLib* lib;
  Handle mutex;
  long count = 0;
};

void* count_up(void* argument) {
  Counter* c = static_cast<Counter*>(argument);
  for (int i = 0; i < 100000; ++i) {
    c->lib->lock_mutex(c->mutex);
    c->count = c->count + 1;
    c->lib->unlock_mutex(c->mutex);
  }
  return nullptr;
}

TEST_F(SystemThreads, AMutexExcludesOtherThreadsAndNestsInItsOwner) {
  WinThreadLib lib;
  Counter c{&lib, lib.new_mutex()};
  ASSERT_NE(c.mutex, nullptr);

  // The owner may lock again; the mutex is free after as many unlocks.
  lib.lock_mutex(c.mutex);
  lib.lock_mutex(c.mutex);
  lib.unlock_mutex(c.mutex);
  lib.unlock_mutex(c.mutex);

  Handle a = lib.new_thread();
  Handle b = lib.new_thread();
  lib.start_thread(a, count_up, &c);
  lib.start_thread(b, count_up, &c);
  lib.join_thread(a);
  lib.join_thread(b);
  EXPECT_EQ(c.count, 200000);
  lib.delete_thread(a);
  lib.delete_thread(b);
  lib.delete_mutex(c.mutex);
}

TEST_F(SystemThreads, SleepTruncatesToMillisecondsAndRefusesBadDurations) {
  WinThreadLib lib;
  auto timed = [&](float seconds) {
    auto start = std::chrono::steady_clock::now();
    lib.sleep(seconds);
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_GE(timed(0.0015f), 1ms);
  EXPECT_GE(timed(0.03f), 29ms);  // 0.03f x 1000 is just below 30
  EXPECT_LT(timed(-1.0f), 5ms);
  EXPECT_LT(timed(std::nanf("")), 5ms);
  lib.yield();
}

// ---------------------------------------------------------------------------
// Directories and paths
// ---------------------------------------------------------------------------

class SystemFiles : public test::EngineTest {
 protected:
  std::set<std::string> listing(const std::string& path) {
    std::set<std::string> names;
    Handle l = lib.entries_open(path.c_str());
    EXPECT_NE(l, nullptr);
    while (const char* name = lib.entries_next(l)) names.insert(name);
    EXPECT_EQ(lib.entries_next(l), nullptr);  // stays at the end
    lib.entries_close(l);
    return names;
  }

  WinFilesystemLib lib;
  test::TempDir dir;
};

TEST_F(SystemFiles, ListingIncludesDotEntriesAndIsDirectoryTellsThemApart) {
  ASSERT_FALSE(dir.path().empty());
  dir.write("a.txt", "x");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);

  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{".", "..", "a.txt", "sub"}));
  EXPECT_EQ(listing(dir.file("sub")), (std::set<std::string>{".", ".."}));
  EXPECT_TRUE(listing(dir.file("missing")).empty());
  EXPECT_TRUE(listing(dir.file("a.txt")).empty());

  EXPECT_TRUE(lib.is_directory(dir.path().c_str()));
  EXPECT_TRUE(lib.is_directory(dir.file("sub").c_str()));
  EXPECT_FALSE(lib.is_directory(dir.file("a.txt").c_str()));
  EXPECT_FALSE(lib.is_directory(dir.file("missing").c_str()));
}

TEST_F(SystemFiles, BreakEndsAListingAndCloseThenOnlyFreesIt) {
  Handle l = lib.entries_open(dir.path().c_str());
  ASSERT_NE(lib.entries_next(l), nullptr);
  lib.entries_break(l);
  EXPECT_EQ(lib.entries_next(l), nullptr);
  lib.entries_break(l);
  lib.entries_close(l);  // the fixture checks the record came back

  // A search pattern "<path>/*" beyond the pattern buffer lists nothing.
  std::string long_path = dir.path() + std::string(260, '/');
  EXPECT_TRUE(listing(long_path).empty());
  EXPECT_FALSE(listing(dir.path() + "///").empty());
}

TEST_F(SystemFiles, ModifiedTimeIsUnixSecondsTruncatedTowardZero) {
  struct Case {
    time_t sec;
    long nsec;
    uint32_t expected;
  };
  const Case cases[] = {
      {1700000000, 0, 1700000000u},
      {1700000000, 999999999, 1700000000u},
      {4000000000, 0, 4000000000u},  // beyond 2038 still fits 32 unsigned bits
      {-2, 500000000, 0xFFFFFFFFu},  // -1.5 s truncates to -1
  };
  dir.write("f", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sec));
    timespec times[2] = {{c.sec, c.nsec}, {c.sec, c.nsec}};
    if (utimensat(AT_FDCWD, dir.file("f").c_str(), times, 0) != 0) continue;
    struct stat st;
    ASSERT_EQ(stat(dir.file("f").c_str(), &st), 0);
    if (st.st_mtim.tv_sec != c.sec) continue;  // the filesystem cannot hold it
    EXPECT_EQ(lib.modified_time(dir.file("f").c_str()), c.expected);
  }
  EXPECT_EQ(lib.modified_time(dir.file("missing").c_str()), 0u);
}

}  // namespace
}  // namespace kelo
