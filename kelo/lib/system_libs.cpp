// The host's platform libraries.
#include "kelo/lib/system_libs.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "kelo/lib/posix_layer.h"
#include "kelo/object/object.h"  // memory.h with the inline counting it uses

namespace kelo {

// ---------------------------------------------------------------------------
// CStdioStdStreamLib
// ---------------------------------------------------------------------------

uint32_t CStdioStdStreamLib::read_stdin(Handle, void* buffer, uint32_t size) {
  return static_cast<uint32_t>(std::fread(buffer, 1, size, stdin));
}

uint32_t CStdioStdStreamLib::write_stdout(Handle, const void* bytes, uint32_t size) {
  return static_cast<uint32_t>(std::fwrite(bytes, 1, size, stdout));
}

uint32_t CStdioStdStreamLib::write_stderr(Handle, const void* bytes, uint32_t size) {
  return static_cast<uint32_t>(std::fwrite(bytes, 1, size, stderr));
}

// ---------------------------------------------------------------------------
// WinThreadLib
// ---------------------------------------------------------------------------

namespace {

struct ThreadRecord {
  os::Thread thread;
  ThreadFunction function;
  void* argument;
};

// Every record is made and freed on the engine's thread; a started thread
// only reads its record's function and argument.
template <typename T>
T* new_record() {
  void* block = engine_malloc(sizeof(T));
  return block ? new (block) T() : nullptr;
}

template <typename T>
void free_record(T* record) {
  record->~T();
  engine_free(record, sizeof(T));
}

void* thread_trampoline(void* argument) {
  ThreadRecord* record = static_cast<ThreadRecord*>(argument);
  record->function(record->argument);
  return nullptr;
}

}  // namespace

Handle WinThreadLib::new_thread() {
  ThreadRecord* record = new_record<ThreadRecord>();
  if (record) *record = ThreadRecord{{{}, false, false}, nullptr, nullptr};
  return record;
}

void WinThreadLib::delete_thread(Handle thread) {
  if (!thread) return;
  ThreadRecord* record = static_cast<ThreadRecord*>(thread);
  os::thread_release(&record->thread);
  free_record(record);
}

void* WinThreadLib::start_thread(Handle thread, ThreadFunction function, void* argument) {
  if (!thread) return nullptr;
  ThreadRecord* record = static_cast<ThreadRecord*>(thread);
  // A running thread's record cannot take a second one: its function and
  // argument are still being read.
  if (record->thread.started && !record->thread.joined) return nullptr;
  record->function = function;
  record->argument = argument;
  return os::thread_start(&record->thread, thread_trampoline, record) ? record : nullptr;
}

void WinThreadLib::join_thread(Handle thread) {
  if (thread) os::thread_join(&static_cast<ThreadRecord*>(thread)->thread);
}

Handle WinThreadLib::new_mutex() {
  os::Mutex* m = new_record<os::Mutex>();
  if (m) os::mutex_init(m);
  return m;
}

void WinThreadLib::delete_mutex(Handle mutex) {
  if (!mutex) return;
  os::Mutex* m = static_cast<os::Mutex*>(mutex);
  os::mutex_destroy(m);
  free_record(m);
}

void WinThreadLib::lock_mutex(Handle mutex) {
  if (mutex) os::mutex_lock(static_cast<os::Mutex*>(mutex));
}

void WinThreadLib::unlock_mutex(Handle mutex) {
  if (mutex) os::mutex_unlock(static_cast<os::Mutex*>(mutex));
}

Handle WinThreadLib::new_event() {
  os::Event* e = new_record<os::Event>();
  if (e) os::event_init(e);
  return e;
}

void WinThreadLib::delete_event(Handle event) {
  if (!event) return;
  os::Event* e = static_cast<os::Event*>(event);
  os::event_destroy(e);
  free_record(e);
}

void WinThreadLib::wait_event(Handle event) {
  if (event) os::event_wait(static_cast<os::Event*>(event));
}

void WinThreadLib::signal_event(Handle event) {
  if (event) os::event_signal(static_cast<os::Event*>(event));
}

void WinThreadLib::yield() { os::thread_yield(); }

void WinThreadLib::sleep(float seconds) {
  double ms = static_cast<double>(seconds) * 1000.0;
  // Converting a negative, NaN or too large double to an unsigned count is
  // undefined; such durations are clamped first.
  if (!(ms > 0)) return;
  if (ms >= 4294967295.0) ms = 4294967295.0;
  os::sleep_milliseconds(static_cast<uint32_t>(ms));
}

// ---------------------------------------------------------------------------
// WinFilesystemLib: files
// ---------------------------------------------------------------------------

namespace {

enum class Direction : uint8_t { NONE, READING, WRITING };

struct FileRecord {
  FILE* file;
  Direction direction;
};

FileRecord* file_of(Handle h) { return static_cast<FileRecord*>(h); }

// C lets a stream opened for update change from writing to reading, or
// from reading to writing, only through a repositioning (or a flush after
// writing); the in-place seek keeps the position and satisfies both.
void turn(FileRecord* f, Direction to) {
  if (f->direction != Direction::NONE && f->direction != to) fseeko(f->file, 0, SEEK_CUR);
  f->direction = to;
}

uint32_t clamp_position(off_t p) {
  if (p < 0) return 0;
  return p > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(p);
}

}  // namespace

bool WinFilesystemLib::is_directory(const char* path) { return os::path_is_directory(path); }

uint32_t WinFilesystemLib::modified_time(const char* path) {
  int64_t seconds;
  if (!os::path_modified_seconds(path, &seconds)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(seconds));
}

Handle WinFilesystemLib::open(const char* path, const char* mode) {
  FILE* file = std::fopen(path, mode);
  if (!file) return nullptr;
  FileRecord* f = new_record<FileRecord>();
  if (!f) {
    std::fclose(file);
    return nullptr;
  }
  *f = FileRecord{file, Direction::NONE};
  return f;
}

void WinFilesystemLib::close(Handle file) {
  if (!file) return;
  std::fclose(file_of(file)->file);
  free_record(file_of(file));
}

uint32_t WinFilesystemLib::read(Handle file, void* buffer, uint32_t size) {
  if (!file) return 0;
  FileRecord* f = file_of(file);
  turn(f, Direction::READING);
  return static_cast<uint32_t>(std::fread(buffer, 1, size, f->file));
}

uint32_t WinFilesystemLib::write(Handle file, const void* bytes, uint32_t size) {
  if (!file) return 0;
  FileRecord* f = file_of(file);
  turn(f, Direction::WRITING);
  return static_cast<uint32_t>(std::fwrite(bytes, 1, size, f->file));
}

void WinFilesystemLib::seek(Handle file, uint32_t position) {
  if (!file) return;
  FileRecord* f = file_of(file);
  fseeko(f->file, static_cast<off_t>(position), SEEK_SET);
  f->direction = Direction::NONE;
}

uint32_t WinFilesystemLib::tell(Handle file) {
  if (!file) return 0;
  return clamp_position(ftello(file_of(file)->file));
}

// One character is read and pushed back: only a read tells whether the end
// was reached.  A stream that cannot be read at all is at its end too.
bool WinFilesystemLib::eos(Handle file) {
  if (!file) return true;
  FileRecord* f = file_of(file);
  turn(f, Direction::READING);
  int c = std::getc(f->file);
  if (c == EOF) {
    std::clearerr(f->file);
    return true;
  }
  std::ungetc(c, f->file);
  return false;
}

uint32_t WinFilesystemLib::size(Handle file) {
  if (!file) return 0;
  FileRecord* f = file_of(file);
  off_t here = ftello(f->file);
  fseeko(f->file, 0, SEEK_END);
  off_t end = ftello(f->file);
  if (here >= 0) fseeko(f->file, here, SEEK_SET);
  f->direction = Direction::NONE;
  return clamp_position(end);
}

void WinFilesystemLib::flush(Handle file) {
  if (!file) return;
  FileRecord* f = file_of(file);
  std::fflush(f->file);
  // A flush completes a write, so reading may follow; after reading the
  // next write still needs its seek.
  if (f->direction == Direction::WRITING) f->direction = Direction::NONE;
}

// ---------------------------------------------------------------------------
// WinFilesystemLib: directory listings
// ---------------------------------------------------------------------------

namespace {

// The listing reads its first entry when it opens and hands it out on the
// first entries_next.
struct EntriesRecord {
  os::Directory directory;
  const char* current;
  bool first;
};

EntriesRecord* listing_of(Handle h) { return static_cast<EntriesRecord*>(h); }

}  // namespace

Handle WinFilesystemLib::entries_open(const char* path) {
  EntriesRecord* e = new_record<EntriesRecord>();
  if (!e) return nullptr;
  *e = EntriesRecord{{nullptr}, nullptr, true};
  // The pattern "<path>/*" and its zero byte must fit the pattern buffer.
  if (std::strlen(path) + 3 > LISTING_PATTERN_SIZE) return e;
  if (os::directory_open(&e->directory, path)) {
    e->current = os::directory_next(&e->directory);
    if (!e->current) os::directory_close(&e->directory);
  }
  return e;
}

const char* WinFilesystemLib::entries_next(Handle listing) {
  if (!listing) return nullptr;
  EntriesRecord* e = listing_of(listing);
  if (!e->directory.dir) return nullptr;
  if (e->first) {
    e->first = false;
    return e->current;
  }
  e->current = os::directory_next(&e->directory);
  if (!e->current) os::directory_close(&e->directory);
  return e->current;
}

void WinFilesystemLib::entries_break(Handle listing) {
  if (!listing) return;
  EntriesRecord* e = listing_of(listing);
  os::directory_close(&e->directory);
  e->current = nullptr;
}

void WinFilesystemLib::entries_close(Handle listing) {
  if (!listing) return;
  entries_break(listing);
  free_record(listing_of(listing));
}

}  // namespace kelo
