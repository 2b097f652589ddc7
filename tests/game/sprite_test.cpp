/*
 * Checks the path of a sprite from a script's request to the memory the renderer uploads, and the
 * pixel layout of its texture. Natives forward requests to the SpriteQueue in g_natives, which
 * writes SpriteRecords straight into the memory given to begin() until end() returns the count.
 * Plain vectors stand in for the mapped buffer, so the tests can read the records back. The key
 * native shares the fixture because it depends on the same global table.
 */
#include "mirel_lib/graphics/sprite2d.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <cstring>
#include <vector>

#include "game/input_state.h"
#include "game/natives.h"

namespace {

using mirel::SpriteQueue;
using mirel::SpriteRecord;

TEST(SpriteRecordTest, TheRecordIsTheVertexLayoutByteForByte) {
  SpriteRecord record{10, 20, 0.5f, 0.25f, 0.5f, 0.75f, 1, 16, 8, 32, 4, 16, 8, 7};
  unsigned char bytes[56];
  // Thirteen floats and one 32-bit integer make 14 * 4 = 56 bytes. Padding or an added field would
  // stop the build here, before any offset is compared.
  static_assert(sizeof(record) == sizeof(bytes));
  std::memcpy(bytes, &record, sizeof(bytes));
  // Copying the bytes out reads a float at any offset without breaking alignment or aliasing
  // rules.
  auto floatAt = [&](int offset) {
    float f;
    std::memcpy(&f, bytes + offset, 4);
    return f;
  };
  // position at 0, color at 12, size at 28, UV at 36, selector at 52.
  const float expected[] = {10, 20, 0.5f, 0.25f, 0.5f, 0.75f, 1, 16, 8, 32, 4, 16, 8};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(floatAt(4 * i), expected[i]) << "float " << i;
  int32_t selector;
  std::memcpy(&selector, bytes + 52, 4);
  EXPECT_EQ(selector, 7);
}

TEST(SpriteQueueTest, RequestsFillTheMappedRecordsUpToTheMaximum) {
  // One slot more than the queue's maximum, zero-filled, so a write past the limit shows up in
  // memory[3] instead of leaving the vector.
  std::vector<SpriteRecord> memory(4);
  SpriteQueue queue(3);
  // The second round proves that begin() starts the count again; without that, the queue would
  // still be full from the first frame and would take nothing.
  for (int frame = 0; frame < 2; ++frame) {
    queue.begin(memory.data());
    // x carries the request's number, so requests 0, 1 and 2 are kept and 3 and 4 are dropped: the
    // earliest win.
    for (int i = 0; i < 5; ++i) queue.request(float(i), 0, 0, 1, 1, 1, 1, 8, 8, 0, 0, 8, 8, 1);
    EXPECT_EQ(queue.count(), 3u);
    EXPECT_EQ(queue.end(), 3u) << "frame " << frame;
    EXPECT_EQ(memory[2].x, 2.0f);
    EXPECT_EQ(memory[3].x, 0.0f);  // the fourth slot is never written
  }
}

TEST(SpriteQueueTest, RequestsWithNothingMappedAreDropped) {
  SpriteQueue queue(8);
  queue.request(1, 2, 3, 1, 1, 1, 1, 8, 8, 0, 0, 8, 8, 0);  // before any frame
  EXPECT_EQ(queue.count(), 0u);
  EXPECT_EQ(queue.end(), 0u);
  queue.begin(nullptr);  // the buffer could not be mapped
  queue.request(1, 2, 3, 1, 1, 1, 1, 8, 8, 0, 0, 8, 8, 0);
  EXPECT_FALSE(queue.mapped());
  EXPECT_EQ(queue.end(), 0u);
}

class NativeQueueTest : public testing::Test {
 protected:
  // The global table borrows pointers to this fixture's members, so TearDown must put the old
  // table back before they are destroyed.
  void SetUp() override {
    saved_ = g_natives;
    g_natives = HostNatives();
    g_natives.sprites = &queue_;
    g_natives.input = &input_;
  }
  void TearDown() override { g_natives = saved_; }

  SpriteQueue queue_{1024};
  InputState input_;
  HostNatives saved_;
};

// The native takes one width and height and uses them twice, as the size on screen and as the
// texel size. The second request passes 4 and 5, which come back as tw 4 and th 5.
TEST_F(NativeQueueTest, SpriteRequestQueuesAnOpaqueWhiteSpriteOfItsOwnTexelSize) {
  std::vector<SpriteRecord> memory(1024);
  queue_.begin(memory.data());
  native_sprite_request(10, 20, 0.5f, 16, 16, 32, 0, 1);
  native_sprite_request(1, 2, 3, 4, 5, 6, 7, 99);
  ASSERT_EQ(queue_.end(), 2u);
  const SpriteRecord& a = memory[0];
  const float expected[] = {10, 20, 0.5f, 1, 1, 1, 1, 16, 16, 32, 0, 16, 16};
  const float actual[] = {a.x, a.y, a.z, a.r, a.g, a.b, a.a, a.w, a.h, a.u, a.v, a.tw, a.th};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(actual[i], expected[i]) << "field " << i;
  EXPECT_EQ(a.selector, 1);
  EXPECT_EQ(memory[1].tw, 4.0f);
  EXPECT_EQ(memory[1].th, 5.0f);
  EXPECT_EQ(memory[1].selector, 99);  // drawn in the plain colour
}

TEST_F(NativeQueueTest, SpriteRequestOutsideDrawOrWithoutRendererIsDropped) {
  native_sprite_request(10, 20, 0.5f, 16, 16, 32, 0, 1);  // nothing mapped
  EXPECT_EQ(queue_.count(), 0u);
  g_natives.sprites = nullptr;
  // Passes by returning at all: with no queue set, the native must not reach through the null
  // pointer.
  native_sprite_request(10, 20, 0.5f, 16, 16, 32, 0, 1);
}

// Three ticks with the key held bring the counter to 3. Slot numbers come from scripts unchecked,
// so negative and huge values must answer 0 instead of indexing the slots.
TEST_F(NativeQueueTest, KeyAnswersTheHoldCounterAndZeroOutsideTheSlots) {
  input_.bind(2, 0x01000012);
  input_.press(0x01000012);
  input_.tick();
  input_.tick();
  input_.tick();
  EXPECT_EQ(native_key(2), 3);
  // The smallest 32-bit integer is written as a subtraction because 2147483648 does not fit an
  // int, and the list's elements must share one type.
  for (int32_t slot : {-1, 12, 4096, 2147483647, -2147483647 - 1}) {
    EXPECT_EQ(native_key(slot), 0) << slot;
  }
  g_natives.input = nullptr;
  EXPECT_EQ(native_key(2), 0);
}

// A 3 x 2 image saved as PNG in the given format and read back.
QImage throughPng(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  QImage back;
  EXPECT_TRUE(back.loadFromData(bytes, "PNG"));
  return back;
}

TEST(TextureImageTest, EveryImageBecomesPackedArgb) {
  // Index 0 is opaque red and index 1 is half-transparent blue. Only the last pixel, column 2 of
  // row 1, uses index 1, so the byte checks at the end can tell both colour order and alpha apart.
  QImage indexed(3, 2, QImage::Format_Indexed8);
  indexed.setColorTable({qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 128)});
  indexed.fill(0);
  indexed.setPixel(2, 1, 1);
  QImage grey(3, 2, QImage::Format_Grayscale8);
  grey.fill(0x80);
  QImage deep(3, 2, QImage::Format_RGBA64);
  deep.fill(QColor(0, 255, 0, 255));
  QImage mono(3, 2, QImage::Format_Mono);
  mono.fill(1);

  for (const QImage& source : {indexed, grey, deep, mono}) {
    QImage read = throughPng(source);
    QImage image = mirel::textureImage(read);
    ASSERT_EQ(image.format(), QImage::Format_ARGB32) << source.format();
    // Rows must follow each other without gaps: 3 pixels of 4 bytes give 12 per row and 24 for
    // both. An 8-bit row of 3 pixels is padded to 4 bytes in QImage, so passing the source through
    // unchanged would fail.
    EXPECT_EQ(image.bytesPerLine(), 3 * 4) << source.format();
    EXPECT_EQ(image.sizeInBytes(), 3 * 2 * 4) << source.format();
    EXPECT_EQ(image.pixel(0, 0), read.pixel(0, 0)) << source.format();
  }
  // The bytes are B, G, R, A in memory, as the BGRA upload reads them.
  QImage image = mirel::textureImage(throughPng(indexed));
  // Skips two pixels of 4 bytes in the second row to reach the blue one: blue 255 comes first, red
  // 0 third and alpha 128 last.
  const uchar* last = image.constScanLine(1) + 2 * 4;
  EXPECT_EQ(last[0], 255);
  EXPECT_EQ(last[2], 0);
  EXPECT_EQ(last[3], 128);
  const uchar* first = image.constBits();
  EXPECT_EQ(first[2], 255);
  EXPECT_EQ(first[3], 255);
}

}  // namespace
