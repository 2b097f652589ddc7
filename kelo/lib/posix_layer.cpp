// The operating-system layer over POSIX threads, stat and readdir.
#include "kelo/lib/posix_layer.h"

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace kelo::os {

// ---- threads ----------------------------------------------------------------

bool thread_start(Thread* thread, ThreadEntry entry, void* argument) {
  thread->started = pthread_create(&thread->id, nullptr, entry, argument) == 0;
  thread->joined = false;
  return thread->started;
}

void thread_join(Thread* thread) {
  if (!thread->started || thread->joined) return;
  pthread_join(thread->id, nullptr);
  thread->joined = true;
}

void thread_release(Thread* thread) {
  if (thread->started && !thread->joined) pthread_detach(thread->id);
  thread->started = false;
}

void thread_yield() { sched_yield(); }

void sleep_milliseconds(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal cuts the sleep short; the rest is slept.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// ---- mutexes ----------------------------------------------------------------

void mutex_init(Mutex* m) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

void mutex_destroy(Mutex* m) { pthread_mutex_destroy(&m->mutex); }
void mutex_lock(Mutex* m) { pthread_mutex_lock(&m->mutex); }
void mutex_unlock(Mutex* m) { pthread_mutex_unlock(&m->mutex); }

// ---- events -----------------------------------------------------------------

void event_init(Event* e) {
  pthread_mutex_init(&e->mutex, nullptr);
  pthread_cond_init(&e->cond, nullptr);
  e->signalled = false;
}

void event_destroy(Event* e) {
  pthread_cond_destroy(&e->cond);
  pthread_mutex_destroy(&e->mutex);
}

// The waiter that finds the event set resets it, so one signal releases
// exactly one waiter.
void event_wait(Event* e) {
  pthread_mutex_lock(&e->mutex);
  while (!e->signalled) pthread_cond_wait(&e->cond, &e->mutex);
  e->signalled = false;
  pthread_mutex_unlock(&e->mutex);
}

void event_signal(Event* e) {
  pthread_mutex_lock(&e->mutex);
  e->signalled = true;
  pthread_cond_signal(&e->cond);
  pthread_mutex_unlock(&e->mutex);
}

// ---- paths and directories ------------------------------------------------------

bool path_is_directory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_modified_seconds(const char* path, int64_t* seconds) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  // Counted in 100-nanosecond units and divided with truncation, so a time
  // before 1970 with a fraction rounds toward zero.
  int64_t ticks = static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
  *seconds = ticks / 10000000;
  return true;
}

bool directory_open(Directory* d, const char* path) {
  d->dir = opendir(path);
  return d->dir != nullptr;
}

const char* directory_next(Directory* d) {
  if (!d->dir) return nullptr;
  dirent* entry = readdir(d->dir);
  return entry ? entry->d_name : nullptr;
}

void directory_close(Directory* d) {
  if (d->dir) closedir(d->dir);
  d->dir = nullptr;
}

}  // namespace kelo::os
