// The five platform libraries through which the engine reaches the system.
// Each base class is a complete, harmless implementation: no files, silent
// standard streams, one byte per character, no threads.  The engine only
// borrows the objects; they must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelo {

using Handle = void*;

class AllocatorLib {
 public:
  virtual ~AllocatorLib();
  virtual void* malloc(uint32_t size);
  virtual void free(void* block, uint32_t size);
  // Aligned blocks through this object's own malloc and free: the raw block
  // pointer is stored in the word just below the answered address.
  virtual void* malloc_align(uint32_t size, uint32_t alignment);
  virtual void free_align(void* block, uint32_t size, uint32_t alignment);
  virtual void out_of_memory();
};

// Character codes are byte strings; every operation works on bytes.
class ChCodeLib {
 public:
  virtual ~ChCodeLib();
  // Byte length of the character starting with the lead byte; -k means that
  // k bytes must be read and ch_len_of asked again.
  virtual int32_t ch_len(uint8_t lead);
  virtual int32_t ch_len_of(const uint8_t* bytes);
  // The next code after code into out (at most cap bytes); bytes written.
  virtual int32_t ch_inc(const uint8_t* code, int32_t len, uint8_t* out, int32_t cap);
  virtual int32_t ch_cmp(const uint8_t* a, int32_t alen, const uint8_t* b, int32_t blen);
};

// UTF-8 lead bytes: below 0x80 and continuation bytes 1, 110xxxxx 2,
// 1110xxxx 3, 1111xxxx 4.  Malformed sequences are not detected.
class UTF8ChCodeLib : public ChCodeLib {
 public:
  int32_t ch_len(uint8_t lead) override;
};

using ThreadFunction = void* (*)(void*);

class ThreadLib {
 public:
  virtual ~ThreadLib();
  virtual Handle new_thread();
  virtual void delete_thread(Handle thread);
  virtual void* start_thread(Handle thread, ThreadFunction function, void* argument);
  virtual void join_thread(Handle thread);
  virtual Handle new_mutex();
  virtual void delete_mutex(Handle mutex);
  virtual void lock_mutex(Handle mutex);
  virtual void unlock_mutex(Handle mutex);
  virtual Handle new_event();
  virtual void delete_event(Handle event);
  virtual void wait_event(Handle event);
  virtual void signal_event(Handle event);
  virtual void yield();
  virtual void sleep(float seconds);
};

class StdStreamLib {
 public:
  virtual ~StdStreamLib();
  virtual Handle new_stdin();
  virtual void delete_stdin(Handle h);
  virtual uint32_t read_stdin(Handle h, void* buffer, uint32_t size);
  virtual Handle new_stdout();
  virtual void delete_stdout(Handle h);
  virtual uint32_t write_stdout(Handle h, const void* bytes, uint32_t size);
  virtual Handle new_stderr();
  virtual void delete_stderr(Handle h);
  virtual uint32_t write_stderr(Handle h, const void* bytes, uint32_t size);
};

class FilesystemLib {
 public:
  virtual ~FilesystemLib();
  virtual bool is_directory(const char* path);
  virtual uint32_t modified_time(const char* path);
  virtual Handle open(const char* path, const char* mode);
  virtual void close(Handle file);
  virtual uint32_t read(Handle file, void* buffer, uint32_t size);
  virtual uint32_t write(Handle file, const void* bytes, uint32_t size);
  virtual void seek(Handle file, uint32_t position);
  virtual uint32_t tell(Handle file);
  virtual bool eos(Handle file);
  virtual uint32_t size(Handle file);
  virtual void flush(Handle file);
  virtual Handle entries_open(const char* path);
  virtual void entries_close(Handle listing);
  virtual const char* entries_next(Handle listing);
  virtual void entries_break(Handle listing);
};

// The static default objects (the character-code default is UTF-8).
AllocatorLib* default_allocator_lib();
ChCodeLib* default_ch_code_lib();
ThreadLib* default_thread_lib();
StdStreamLib* default_std_stream_lib();
FilesystemLib* default_filesystem_lib();

// Groups bytes into one character by the library's lengths: at most 9 bytes
// are read; `next` answers the next byte (negative at the end).  Answers the
// count read; `expected`, when given, receives the library's last length
// answer, so a caller can tell a complete character (count == expected).
template <typename NextByte>
int32_t group_character(ChCodeLib* lib, uint8_t* buffer, NextByte next,
                        int32_t* expected_out = nullptr) {
  int32_t n = 0;
  int32_t expected = -1;
  while (n <= 8 && n != expected) {
    int c = next();
    if (c < 0) break;
    buffer[n++] = static_cast<uint8_t>(c);
    if (n == 1)
      expected = lib->ch_len(buffer[0]);
    else if (n == -expected)
      expected = lib->ch_len_of(buffer);
  }
  if (expected_out) *expected_out = expected;
  return n;
}

}  // namespace kelo
