// The small layer of operating-system services under the thread and
// filesystem libraries: threads, recursive mutexes, auto-reset events,
// yielding and sleeping, directory listings and the facts about a path.
// Every record lives in storage the caller provides, so the libraries above
// can keep them in blocks of the engine allocator.
#pragma once

#include <dirent.h>
#include <pthread.h>

#include <cstdint>

namespace kelo::os {

// ---- threads ----------------------------------------------------------------

using ThreadEntry = void* (*)(void*);

struct Thread {
  pthread_t id;
  bool started;
  bool joined;
};

// Starts entry(argument) on a new thread; false when no thread could be
// made (the record then stays not started).
bool thread_start(Thread* thread, ThreadEntry entry, void* argument);
// Waits for the thread to end.  A thread that never started, or that was
// joined already, returns at once.
void thread_join(Thread* thread);
// Lets go of a thread that is not joined; it finishes on its own.
void thread_release(Thread* thread);
void thread_yield();
// Sleeps the whole milliseconds.
void sleep_milliseconds(uint32_t milliseconds);

// ---- mutexes ----------------------------------------------------------------

// A mutex the owning thread may lock again (each lock needs its unlock).
struct Mutex {
  pthread_mutex_t mutex;
};

void mutex_init(Mutex* m);
void mutex_destroy(Mutex* m);
void mutex_lock(Mutex* m);
void mutex_unlock(Mutex* m);

// ---- events -----------------------------------------------------------------

// An auto-reset event: a signal wakes one waiter, or the next one to wait
// when nobody waits; signals given while it is set are not counted.
struct Event {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool signalled;
};

void event_init(Event* e);
void event_destroy(Event* e);
void event_wait(Event* e);
void event_signal(Event* e);

// ---- paths and directories ------------------------------------------------------

bool path_is_directory(const char* path);
// The last modification of the path in seconds since 1970-01-01, truncated
// toward zero; false when the path cannot be examined.
bool path_modified_seconds(const char* path, int64_t* seconds);

// A directory listing that reports every entry the system has, "." and ".."
// included, in the system's order.
struct Directory {
  DIR* dir;
};

// False when the directory cannot be listed (the record is then closed).
bool directory_open(Directory* d, const char* path);
// The name of the next entry, valid until the next call on the listing;
// null at the end.
const char* directory_next(Directory* d);
void directory_close(Directory* d);

}  // namespace kelo::os
