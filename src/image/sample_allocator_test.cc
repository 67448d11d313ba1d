/*
 * Checks that owning images get their samples through the sample allocator as their layout
 * dictates: one block per image, sized from strides and extents, no call at all for images without
 * samples, and the block returned with the same byte count. A recording allocator logs each call
 * and fails the test if any block is still out when it dies. Further tests cover which allocator
 * copies and moves keep, the default allocator across threads, and the two fatal checks.
 */
#include "image/sample_allocator.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "image/image.h"

namespace vexa {
namespace {

// Records every call and hands out blocks filled with 0xAB, so a zero fill
// by the image would show.
class RecordingAllocator : public ImageSampleAllocator {
 public:
  struct Call {
    void* memory;
    size_t num_bytes;
  };
  // Every block must come back before the recorder is destroyed, so each recorder is declared
  // before the images that use it.
  ~RecordingAllocator() override { EXPECT_EQ(live_, 0); }
  void* Allocate(size_t num_bytes) override {
    void* memory = new char[num_bytes];
    // The 0xAB fill lets a test tell samples the image wrote from bytes it left as allocated.
    std::memset(memory, 0xAB, num_bytes);
    allocated.push_back({memory, num_bytes});
    ++live_;
    return memory;
  }
  void Deallocate(void* memory, size_t num_bytes) override {
    freed.push_back({memory, num_bytes});
    delete[] static_cast<char*>(memory);
    --live_;
  }
  std::vector<Call> allocated;
  std::vector<Call> freed;

 private:
  int live_ = 0;
};

template <typename T>
StlImageAllocator<T> Using(RecordingAllocator* allocator) {
  return StlImageAllocator<T>(allocator);
}

TEST(SampleAllocatorTest, InterleavedImageAllocatesItsDenseBytesOnce) {
  RecordingAllocator recorder;
  void* memory = nullptr;
  {
    // Interleaved 5 x 3 x 3 puts channels innermost (stride 1), pixels 3 apart and rows 5 * 3 = 15
    // apart: one dense block of 45 bytes.
    InterleavedImageU8 image({5, 3, 3}, Using<uint8_t>(&recorder));
    EXPECT_EQ(image.x().stride(), 3);
    EXPECT_EQ(image.y().stride(), 15);
    EXPECT_EQ(image.c().stride(), 1);
    ASSERT_EQ(recorder.allocated.size(), 1u);
    EXPECT_EQ(recorder.allocated[0].num_bytes, 45u);
    memory = recorder.allocated[0].memory;
    EXPECT_EQ(image.base(), memory);
    // Never zero-filled: the samples are what the allocator handed out.
    EXPECT_EQ(image(4, 2, 2), 0xAB);
  }
  // Leaving the scope frees that block once, at the same address and with the byte count Allocate
  // was given.
  ASSERT_EQ(recorder.freed.size(), 1u);
  EXPECT_EQ(recorder.freed[0].memory, memory);
  EXPECT_EQ(recorder.freed[0].num_bytes, 45u);
}

TEST(SampleAllocatorTest, ByteCountsFollowTheLayout) {
  struct Case {
    const char* name;
    std::function<void(RecordingAllocator*)> build;
    size_t bytes;  // 0: no allocator call at all
  };
  const Case cases[] = {
      {"gray_u16_row_stride_8",
       [](RecordingAllocator* a) {
         // Rows 8 elements apart, and the block ends at the last sample rather than at a full row:
         // (8 * 2 + 5) elements of 2 bytes, 42 bytes.
         GrayImageU16 image({5, {0, 3, 8}}, Using<uint16_t>(a));
       },
       (8 * 2 + 5) * 2},
      {"planar_f",
       [](RecordingAllocator* a) {
         // Two planes of 5 * 3 = 15 floats each: 30 floats, 120 bytes.
         PlanarImageF image({5, 3, 2}, Using<float>(a));
         EXPECT_EQ(image.y().stride(), 5);
         EXPECT_EQ(image.c().stride(), 15);
       },
       30 * 4},
      {"interleaved_fixed_3",
       [](RecordingAllocator* a) {
         InterleavedImage<uint16_t, 3> image({4, 2, 3}, Using<uint16_t>(a));
         EXPECT_EQ(image.y().stride(), 12);
       },
       24 * 2},
      {"all_zero_extents",
       [](RecordingAllocator* a) {
         // A zero extent means no samples, and then the image makes no allocator call.
         InterleavedImageU8 image({0, 0, 0}, Using<uint8_t>(a));
       },
       0},
      {"gray_width_0_height_1",
       [](RecordingAllocator* a) {
         GrayImageU8 image({0, 1}, Using<uint8_t>(a));
       },
       0},
      {"no_rows_but_channels",
       [](RecordingAllocator* a) {
         InterleavedImageU8 image({0, 2, 3}, Using<uint8_t>(a));
       },
       0},
      {"empty_with_allocator",
       [](RecordingAllocator* a) { PlanarImageF image(Using<float>(a)); },
       0},
  };
  // Each case gets a fresh recorder; the image is local to the lambda, so it is already destroyed
  // when the frees are counted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingAllocator recorder;
    c.build(&recorder);
    if (c.bytes == 0) {
      EXPECT_TRUE(recorder.allocated.empty());
      EXPECT_TRUE(recorder.freed.empty());
    } else {
      ASSERT_EQ(recorder.allocated.size(), 1u);
      EXPECT_EQ(recorder.allocated[0].num_bytes, c.bytes);
      ASSERT_EQ(recorder.freed.size(), 1u);
      EXPECT_EQ(recorder.freed[0].num_bytes, c.bytes);
    }
  }
}

TEST(SampleAllocatorTest, CopiesKeepTheSourceAllocator) {
  RecordingAllocator recorder;
  GrayImageU8 source({4, 2}, Using<uint8_t>(&recorder));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) source(x, y) = static_cast<uint8_t>(x + 4 * y);
  }
  // Copy construction keeps the source's allocator and takes a second block from it.
  GrayImageU8 copy(source);
  EXPECT_EQ(copy.get_allocator().GetAllocator(), &recorder);
  EXPECT_EQ(recorder.allocated.size(), 2u);
  EXPECT_EQ(copy(3, 1), 7);

  // Equal shapes: the target's buffer is reused, its allocator kept.
  RecordingAllocator other;
  GrayImageU8 target({4, 2}, Using<uint8_t>(&other));
  // Copy assignment does not pass the allocator on, and with equal shapes neither recorder is
  // asked for a new block.
  target = source;
  EXPECT_EQ(recorder.allocated.size(), 2u);
  EXPECT_EQ(other.allocated.size(), 1u);
  EXPECT_EQ(target.get_allocator().GetAllocator(), &other);
  EXPECT_EQ(target(2, 1), 6);
}

TEST(SampleAllocatorTest, MovesFollowTheAllocatorRules) {
  RecordingAllocator first;
  RecordingAllocator second;
  InterleavedImageU8 source({2, 2, 2}, Using<uint8_t>(&first));
  source(1, 1, 1) = 42;

  // A different allocator: the samples are copied and the source keeps its.
  InterleavedImageU8 copied(std::move(source), Using<uint8_t>(&second));
  // The second recorder supplied a fresh block that received the copied 42.
  EXPECT_EQ(second.allocated.size(), 1u);
  EXPECT_EQ(copied(1, 1, 1), 42);
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(source(1, 1, 1), 42);

  // The same allocator: the buffer is taken over.
  const uint8_t* samples = source.base();
  InterleavedImageU8 taken(std::move(source), Using<uint8_t>(&first));
  EXPECT_EQ(taken.base(), samples);
  EXPECT_TRUE(source.empty());
  // The first recorder was not asked again: the buffer changed owner.
  EXPECT_EQ(first.allocated.size(), 1u);

  // Move assignment exchanges samples and allocators.
  taken = std::move(copied);
  EXPECT_EQ(taken.get_allocator().GetAllocator(), &second);
  EXPECT_EQ(copied.get_allocator().GetAllocator(), &first);
  EXPECT_EQ(copied.base(), samples);
  // Nothing is freed yet: the first recorder's block now lives in copied.
  EXPECT_TRUE(first.freed.empty());
}

TEST(SampleAllocatorTest, DefaultAllocatorIsOneObjectForAllThreads) {
  std::vector<ImageSampleAllocator*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Eight threads race on the first call; each must get the same non-null object that later
    // calls return.
    threads.emplace_back([&seen, i] { seen[i] = ImageDefaultSampleAllocator(); });
  }
  for (std::thread& t : threads) t.join();
  for (ImageSampleAllocator* a : seen) {
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, ImageDefaultSampleAllocator());
  }
  // Images built without an allocator use that same object.
  EXPECT_EQ(GrayImageF({2, 2}).get_allocator().GetAllocator(),
            ImageDefaultSampleAllocator());
}

TEST(SampleAllocatorDeathTest, NullAllocatorIsFatalAtConstruction) {
  EXPECT_DEATH(StlImageAllocator<uint8_t> bad(nullptr),
               "null image sample allocator");
}

TEST(SampleAllocatorDeathTest, OverflowingByteCountIsFatal) {
  StlImageAllocator<float> allocator;
  // max / 2 floats would need about twice the largest size_t in bytes, so allocate's check fires
  // before the sample allocator is called.
  EXPECT_DEATH(allocator.allocate(std::numeric_limits<size_t>::max() / 2),
               "image allocation size overflows");
}

}  // namespace
}  // namespace vexa
