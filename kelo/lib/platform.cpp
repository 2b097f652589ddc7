// The default operations of the five platform libraries and their static
// default objects.  Every default is harmless: memory from the C runtime, one
// byte per character, no threads, silent standard streams and no files.
#include "kelo/lib/platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kelo {

// ---------------------------------------------------------------------------
// AllocatorLib
// ---------------------------------------------------------------------------

namespace {

// Aligned blocks keep the raw pointer in the word below the answered
// address, so the alignment is at least one pointer.
inline uint32_t effective_alignment(uint32_t alignment) {
  return std::max<uint32_t>(alignment, sizeof(void*));
}

}  // namespace

AllocatorLib::~AllocatorLib() = default;

void* AllocatorLib::malloc(uint32_t size) { return std::malloc(size); }

void AllocatorLib::free(void* block, uint32_t) { std::free(block); }

// Both aligned operations go through this object's own malloc and free, so a
// derived allocator that overrides only those still serves aligned blocks
// from its own memory.  The raw block must be pointer-aligned, as every C
// runtime block is; the answer then lies at least one pointer above it.
void* AllocatorLib::malloc_align(uint32_t size, uint32_t alignment) {
  uint32_t a = effective_alignment(alignment);
  void* raw = malloc(size + a);
  if (!raw) return nullptr;
  uintptr_t r = reinterpret_cast<uintptr_t>(raw);
  uintptr_t p = (r + a - 1) / a * a;
  // An already aligned block would leave no room for the raw pointer.
  if (p == r) p = r + a;
  std::memcpy(reinterpret_cast<void*>(p - sizeof(void*)), &raw, sizeof(void*));
  return reinterpret_cast<void*>(p);
}

void AllocatorLib::free_align(void* block, uint32_t size, uint32_t alignment) {
  if (!block) return;
  void* raw;
  std::memcpy(&raw, static_cast<uint8_t*>(block) - sizeof(void*), sizeof(void*));
  free(raw, size + effective_alignment(alignment));
}

void AllocatorLib::out_of_memory() {}

// ---------------------------------------------------------------------------
// ChCodeLib
// ---------------------------------------------------------------------------

namespace {

constexpr int32_t INC_MAX_LENGTH = 6;  // longer codes are not stepped

}  // namespace

ChCodeLib::~ChCodeLib() = default;

int32_t ChCodeLib::ch_len(uint8_t) { return 1; }

int32_t ChCodeLib::ch_len_of(const uint8_t* bytes) { return ch_len(bytes[0]); }

// The next code in byte order: the code is incremented as one big-endian
// number with a leading zero byte, which takes the carry out of the top byte
// (FF becomes 01 00).  Codes of 7 bytes or more are answered unchanged.
int32_t ChCodeLib::ch_inc(const uint8_t* code, int32_t len, uint8_t* out, int32_t cap) {
  len = std::max(len, 0);
  uint8_t buffer[INC_MAX_LENGTH + 1];
  const uint8_t* result = code;
  int32_t result_len = len;
  if (len <= INC_MAX_LENGTH) {
    buffer[0] = 0;
    if (len) std::memcpy(buffer + 1, code, static_cast<size_t>(len));
    for (int32_t i = len; i >= 0 && ++buffer[i] == 0; --i) {
    }
    if (buffer[0] == 1) {
      result = buffer;
      result_len = len + 1;
    } else {
      result = buffer + 1;
    }
  }
  int32_t n = std::clamp(cap, 0, result_len);
  if (n) std::memcpy(out, result, static_cast<size_t>(n));
  return n;
}

// Shorter codes come first; codes of one length compare as unsigned bytes.
int32_t ChCodeLib::ch_cmp(const uint8_t* a, int32_t alen, const uint8_t* b, int32_t blen) {
  if (alen != blen) return alen < blen ? -1 : 1;
  for (int32_t i = 0; i < alen; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// A continuation byte counts as a character of its own, and the lengths are
// read from the lead byte alone: malformed input still groups.
int32_t UTF8ChCodeLib::ch_len(uint8_t lead) {
  if (lead < 0x80 || (lead & 0xC0) == 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

// ---------------------------------------------------------------------------
// ThreadLib: no threads.  A thread runs its function at once in the caller.
// ---------------------------------------------------------------------------

ThreadLib::~ThreadLib() = default;
Handle ThreadLib::new_thread() { return nullptr; }
void ThreadLib::delete_thread(Handle) {}
void* ThreadLib::start_thread(Handle, ThreadFunction function, void* argument) {
  return function(argument);
}
void ThreadLib::join_thread(Handle) {}
Handle ThreadLib::new_mutex() { return nullptr; }
void ThreadLib::delete_mutex(Handle) {}
void ThreadLib::lock_mutex(Handle) {}
void ThreadLib::unlock_mutex(Handle) {}
Handle ThreadLib::new_event() { return nullptr; }
void ThreadLib::delete_event(Handle) {}
void ThreadLib::wait_event(Handle) {}
void ThreadLib::signal_event(Handle) {}
void ThreadLib::yield() {}
void ThreadLib::sleep(float) {}

// ---------------------------------------------------------------------------
// StdStreamLib: nothing to read, writes are discarded.
// ---------------------------------------------------------------------------

StdStreamLib::~StdStreamLib() = default;
Handle StdStreamLib::new_stdin() { return nullptr; }
void StdStreamLib::delete_stdin(Handle) {}
uint32_t StdStreamLib::read_stdin(Handle, void*, uint32_t) { return 0; }
Handle StdStreamLib::new_stdout() { return nullptr; }
void StdStreamLib::delete_stdout(Handle) {}
uint32_t StdStreamLib::write_stdout(Handle, const void*, uint32_t) { return 0; }
Handle StdStreamLib::new_stderr() { return nullptr; }
void StdStreamLib::delete_stderr(Handle) {}
uint32_t StdStreamLib::write_stderr(Handle, const void*, uint32_t) { return 0; }

// ---------------------------------------------------------------------------
// FilesystemLib: no files and no directories.
// ---------------------------------------------------------------------------

FilesystemLib::~FilesystemLib() = default;
bool FilesystemLib::is_directory(const char*) { return false; }
uint32_t FilesystemLib::modified_time(const char*) { return 0; }
Handle FilesystemLib::open(const char*, const char*) { return nullptr; }
void FilesystemLib::close(Handle) {}
uint32_t FilesystemLib::read(Handle, void*, uint32_t) { return 0; }
uint32_t FilesystemLib::write(Handle, const void*, uint32_t) { return 0; }
void FilesystemLib::seek(Handle, uint32_t) {}
uint32_t FilesystemLib::tell(Handle) { return 0; }
bool FilesystemLib::eos(Handle) { return true; }
uint32_t FilesystemLib::size(Handle) { return 0; }
void FilesystemLib::flush(Handle) {}
Handle FilesystemLib::entries_open(const char*) { return nullptr; }
void FilesystemLib::entries_close(Handle) {}
const char* FilesystemLib::entries_next(Handle) { return nullptr; }
void FilesystemLib::entries_break(Handle) {}

// ---------------------------------------------------------------------------
// The static default objects
// ---------------------------------------------------------------------------

ThreadLib* default_thread_lib() {
  static ThreadLib lib;
  return &lib;
}

StdStreamLib* default_std_stream_lib() {
  static StdStreamLib lib;
  return &lib;
}

FilesystemLib* default_filesystem_lib() {
  static FilesystemLib lib;
  return &lib;
}

AllocatorLib* default_allocator_lib() {
  static AllocatorLib lib;
  return &lib;
}

ChCodeLib* default_ch_code_lib() {
  static UTF8ChCodeLib lib;
  return &lib;
}

namespace {

// Makes the defaults at static initialisation, in this order, so that they
// exist from program start and are destroyed at exit in the reverse order.
struct DefaultLibs {
  DefaultLibs() {
    default_thread_lib();
    default_std_stream_lib();
    default_filesystem_lib();
    default_allocator_lib();
    default_ch_code_lib();
  }
} g_default_libs;

}  // namespace

}  // namespace kelo
