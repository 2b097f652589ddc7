// The platform libraries the host installs: standard streams over stdio,
// threads and a filesystem over the operating-system layer.  Their records
// are blocks of the engine allocator, so the thread and filesystem
// libraries may only be called while the engine exists.
#pragma once

#include "kelo/lib/platform.h"

namespace kelo {

// stdin, stdout and stderr of the C runtime.  Nothing is flushed here: the
// runtime's own buffering applies.  The handles stay 0.
class CStdioStdStreamLib : public StdStreamLib {
 public:
  uint32_t read_stdin(Handle h, void* buffer, uint32_t size) override;
  uint32_t write_stdout(Handle h, const void* bytes, uint32_t size) override;
  uint32_t write_stderr(Handle h, const void* bytes, uint32_t size) override;
};

// Real threads, recursive mutexes and auto-reset events.  A thread's handle
// must outlive the thread it started.
class WinThreadLib : public ThreadLib {
 public:
  Handle new_thread() override;
  void delete_thread(Handle thread) override;
  // Runs the function on a new thread; answers the thread's handle, or null
  // when no thread could be started (or the handle's thread still runs).
  void* start_thread(Handle thread, ThreadFunction function, void* argument) override;
  void join_thread(Handle thread) override;
  Handle new_mutex() override;
  void delete_mutex(Handle mutex) override;
  void lock_mutex(Handle mutex) override;
  void unlock_mutex(Handle mutex) override;
  Handle new_event() override;
  void delete_event(Handle event) override;
  void wait_event(Handle event) override;
  void signal_event(Handle event) override;
  void yield() override;
  // The seconds times 1000, truncated to whole milliseconds; negative and
  // NaN durations do not sleep.
  void sleep(float seconds) override;
};

// Files over stdio and directory listings over the operating-system layer.
// A file handle keeps the stream and the direction of its last transfer, so
// that an update-mode file ("r+", "w+", "a+") can change between reading
// and writing: the stream is repositioned in place at each change, as C
// requires.  Positions are 64-bit underneath and clamped to 32 bits here.
class WinFilesystemLib : public FilesystemLib {
 public:
  bool is_directory(const char* path) override;
  uint32_t modified_time(const char* path) override;
  Handle open(const char* path, const char* mode) override;
  void close(Handle file) override;
  uint32_t read(Handle file, void* buffer, uint32_t size) override;
  uint32_t write(Handle file, const void* bytes, uint32_t size) override;
  void seek(Handle file, uint32_t position) override;
  uint32_t tell(Handle file) override;
  bool eos(Handle file) override;
  uint32_t size(Handle file) override;
  void flush(Handle file) override;
  // Listings include "." and ".."; a path that cannot be listed, or whose
  // search pattern "<path>/*" would pass LISTING_PATTERN_SIZE bytes, gives
  // a listing with no entries.
  Handle entries_open(const char* path) override;
  void entries_close(Handle listing) override;
  const char* entries_next(Handle listing) override;
  void entries_break(Handle listing) override;

  static constexpr uint32_t LISTING_PATTERN_SIZE = 260;
};

}  // namespace kelo
