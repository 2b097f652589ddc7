// The standard streams: made at start-up with their library's handles and
// defined on builtin, reads and writes passed through with the handle,
// everything else not supported, and the handles given back at teardown.
#include <algorithm>
#include <string>
#include <vector>

#include "kelo/lib/std_stream.h"
#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "tests/object/engine_fixture.h"

namespace kelo {
namespace {

// The handles are small numbers in pointer form, to be compared and logged but not dereferenced.
// Distinct values let the log show which stream a call was given.
Handle handle_of(int n) { return reinterpret_cast<Handle>(static_cast<uintptr_t>(n)); }

// Hands out distinct handles, serves a fixed input and records every call.
class RecordingStdStreams : public StdStreamLib {
 public:
  Handle new_stdin() override { return note("new_stdin", handle_of(1)); }
  void delete_stdin(Handle h) override { note("delete_stdin", h); }
  uint32_t read_stdin(Handle h, void* buffer, uint32_t size) override {
    note("read_stdin", h);
    // position moves on by no more than what is left, so the difference cannot wrap; once the
    // input is used up a read answers 0.
    uint32_t k = static_cast<uint32_t>(input.size() - position);
    if (k > size) k = size;
    input.copy(static_cast<char*>(buffer), k, position);
    position += k;
    return k;
  }
  Handle new_stdout() override { return note("new_stdout", handle_of(2)); }
  void delete_stdout(Handle h) override { note("delete_stdout", h); }
  uint32_t write_stdout(Handle h, const void* bytes, uint32_t size) override {
    note("write_stdout", h);
    out.append(static_cast<const char*>(bytes), size);
    return size;
  }
  Handle new_stderr() override { return note("new_stderr", handle_of(3)); }
  void delete_stderr(Handle h) override { note("delete_stderr", h); }
  uint32_t write_stderr(Handle h, const void* bytes, uint32_t size) override {
    note("write_stderr", h);
    err.append(static_cast<const char*>(bytes), size);
    return size / 2;  // short counts are passed on unchanged
  }

  // Logs the operation with its handle's number, such as "read_stdin 1", and returns the handle so
  // that the new operations can log and answer in one expression.
  Handle note(const char* what, Handle h) {
    calls.push_back(std::string(what) + " " + std::to_string(reinterpret_cast<uintptr_t>(h)));
    return h;
  }

  std::string input = "line one\nz\xC3\xA9";
  size_t position = 0;
  std::string out, err;
  std::vector<std::string> calls;
};

class StdStreamTest : public ::testing::Test {
 protected:
  // The configuration points at members of the fixture, so the engine must be stopped before they
  // are destroyed; TearDown runs ahead of that.
  void SetUp() override {
    StartupConfig config;
    config.allocator = &allocator;
    config.std_stream = &lib;
    initialize_engine(config);
  }
  void TearDown() override {
    // Blocks are counted only after the engine has stopped, when all of them should be back. One
    // test stops it itself, so this call must also work on a stopped engine.
    uninitialize_engine();
    EXPECT_EQ(allocator.live_blocks, 0);
    EXPECT_EQ(allocator.live_bytes, 0);
  }
  static std::string text(const Any& s) { return std::string(string_chars(s), string_length(s)); }

  test::CountingAllocator allocator;
  RecordingStdStreams lib;
};

TEST_F(StdStreamTest, StartUpMakesThemInOrderAndDefinesThemOnBuiltin) {
  EXPECT_EQ(lib.calls, (std::vector<std::string>{"new_stdin 1", "new_stdout 2", "new_stderr 3"}));
  struct Case {
    uint32_t id;
    // A reference into the engine's own value, so the cases must not be used once the engine is
    // stopped.
    const Any& value;
    ClassRegistration* registration;
  };
  const Case cases[] = {
      {ID_STDIN, engine().std_in, &reg::StdinStream},
      {ID_STDOUT, engine().std_out, &reg::StdoutStream},
      {ID_STDERR, engine().std_err, &reg::StderrStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Any member = member_by_name(engine().builtin, string_from_id(c.id));
    // Comparing object pointers shows that builtin holds the very stream the engine uses, not an
    // equal one.
    EXPECT_EQ(member.object, c.value.object);
    EXPECT_EQ(value_class(member), builtin_class(c.registration));
    EXPECT_TRUE(is_instance_of_builtin(member, &reg::Stream));
  }

  // Teardown gives each handle back to its own delete operation.
  lib.calls.clear();
  uninitialize_engine();
  // Sorting leaves the order of deletion open, so the check covers which operation got which
  // handle. The log belongs to the fixture and outlives the engine.
  std::vector<std::string> sorted = lib.calls;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"delete_stderr 3", "delete_stdin 1", "delete_stdout 2"}));
}

TEST_F(StdStreamTest, ReadsAndWritesPassTheHandle) {
  Stream* in = to_stream(engine().std_in);
  Stream* out = to_stream(engine().std_out);
  Stream* err = to_stream(engine().std_err);
  EXPECT_EQ(out->write("hi", 2), 2u);
  // The library takes all four bytes but reports 4 / 2 = 2, and the stream must hand that count on
  // without raising or writing again.
  EXPECT_EQ(err->write("oops", 4), 2u);
  EXPECT_EQ(lib.out, "hi");
  EXPECT_EQ(lib.err, "oops");

  EXPECT_EQ(text(in->get_s(4)), "line");
  // eos is always false: the readers end on the empty read.
  EXPECT_FALSE(in->eos());
  // The first read took four bytes, so this one begins at the space and runs to the end of the
  // input.
  EXPECT_EQ(text(in->get_s_all()), " one\nz\xC3\xA9");
  EXPECT_FALSE(in->eos());
  // With the input used up, a read gives an empty string and no exception.
  EXPECT_EQ(text(in->get_s(1)), "");
  EXPECT_FALSE(has_pending_exception());
  // Every transfer passed the handle its stream was made with.
  const std::vector<std::string> handles = {"read_stdin 1", "write_stdout 2", "write_stderr 3"};
  for (const std::string& call : lib.calls) {
    // rfind from 0 tests for a prefix. The calls from start-up are skipped, and each remaining one
    // must be exactly one of the three transfers.
    if (call.rfind("new_", 0) == 0) continue;
    EXPECT_NE(std::find(handles.begin(), handles.end(), call), handles.end()) << call;
  }
}

TEST_F(StdStreamTest, WhatAStandardStreamCannotDoIsNotSupported) {
  struct Case {
    const char* stream;
    Stream* s;
    const char* operation;
  };
  Stream* in = to_stream(engine().std_in);
  Stream* out = to_stream(engine().std_out);
  Stream* err = to_stream(engine().std_err);
  char buffer[4];
  const Case cases[] = {
      {"stdin", in, "write"},  {"stdin", in, "tell"},  {"stdin", in, "seek"},
      {"stdin", in, "available"}, {"stdin", in, "size"}, {"stdout", out, "read"},
      {"stdout", out, "seek"}, {"stdout", out, "size"}, {"stderr", err, "read"},
      {"stderr", err, "tell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stream) + " " + c.operation);
    std::string op = c.operation;
    // seek returns nothing, so its cases keep this 0 and are judged by the exception alone.
    uint32_t answer = 0;
    if (op == "write") answer = c.s->write("x", 1);
    else if (op == "read") answer = c.s->read(buffer, 4);
    else if (op == "tell") answer = c.s->tell();
    else if (op == "seek") c.s->seek(3);
    else if (op == "available") answer = c.s->available();
    else if (op == "size") answer = c.s->size();
    EXPECT_EQ(answer, 0u);
    EXPECT_STREQ(pending_error_code(), "KRE1015");
    EXPECT_EQ(value_class(pending_exception()), builtin_class(&reg::UnsupportedError));
    // Taking the exception clears it, so the next case sees only its own.
    take_pending_exception();
  }
  // close and flush do nothing; the streams stay usable.
  out->close();
  out->flush();
  EXPECT_EQ(out->write("ok", 2), 2u);
  EXPECT_FALSE(has_pending_exception());
  EXPECT_EQ(lib.out, "ok");
}

}  // namespace
}  // namespace kelo
