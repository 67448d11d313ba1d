/*
 * Tests the NV12/NV21 types with concrete geometry: byte counts and plane offsets of owned frames,
 * logged failures that leave a frame empty, moves that carry views with their samples, the strides
 * the pointer constructors pick, the fatal checks of the plane constructors and the non-aborting
 * checks of Create. A small allocator records each request size and counts frees, so a test can
 * tell how many blocks a frame took and gave back.
 */
#include "image/yuv.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "base/logging.h"
#include "gtest/gtest.h"

namespace vexa {
namespace {

class RecordingAllocator : public ImageSampleAllocator {
 public:
  // Sizes are kept in request order, so a test can compare the whole list against one expected
  // block.
  void* Allocate(size_t num_bytes) override {
    bytes.push_back(num_bytes);
    return new char[num_bytes];
  }
  // Frees are only counted; their sizes are not checked here.
  void Deallocate(void* memory, size_t) override {
    ++frees;
    delete[] static_cast<char*>(memory);
  }
  std::vector<size_t> bytes;
  int frees = 0;
};

TEST(YuvFormatTest, UvSwapped) {
  EXPECT_TRUE(YuvFormatsHaveUvSwapped(YuvFormat::kNv12, YuvFormat::kNv21));
  EXPECT_TRUE(YuvFormatsHaveUvSwapped(YuvFormat::kNv21, YuvFormat::kNv12));
  EXPECT_FALSE(YuvFormatsHaveUvSwapped(YuvFormat::kNv12, YuvFormat::kNv12));
  EXPECT_FALSE(YuvFormatsHaveUvSwapped(YuvFormat::kInvalid, YuvFormat::kNv21));
  EXPECT_FALSE(YuvFormatsHaveUvSwapped(YuvFormat::kNv21, YuvFormat::kInvalid));
}

TEST(YuvImageTest, PackedVgaIsOneNv12Buffer) {
  RecordingAllocator allocator;
  {
    YuvImage image(640, 480, YuvFormat::kNv12, &allocator);
    // 480 luma rows plus 240 chroma rows of 640 bytes: 460800 bytes in a single block.
    ASSERT_EQ(allocator.bytes, std::vector<size_t>{460800});
    const uint8_t* start = image.buffer().base();
    EXPECT_EQ(image.luma().base(), start);
    EXPECT_EQ(image.luma().width(), 640);
    EXPECT_EQ(image.luma().height(), 480);
    EXPECT_EQ(image.luma().y().stride(), 640);
    // Chroma begins after 640 * 480 = 307200 luma bytes.
    EXPECT_EQ(image.chroma().base(), start + 307200);
    EXPECT_EQ(image.chroma().width(), 320);
    EXPECT_EQ(image.chroma().height(), 240);
    EXPECT_EQ(image.chroma().channels(), 2);
    // Pairs are 2 bytes apart and chroma rows share the 640-byte stride, which 320 pairs fill
    // exactly.
    EXPECT_EQ(image.chroma().x().stride(), 2);
    EXPECT_EQ(image.chroma().y().stride(), 640);
    EXPECT_EQ(image.luma_rows(), 480);
    EXPECT_EQ(image.chroma_rows(), 240);
    // The last chroma byte is the last byte of the buffer.
    EXPECT_EQ(&image.chroma()(319, 239, 1), start + 460800 - 1);

    // The frame views from cref and ref describe the same block as the image's own planes.
    YuvReadView read = image.cref();
    EXPECT_EQ(read.width(), 640);
    EXPECT_EQ(read.height(), 480);
    EXPECT_EQ(read.yuv_format(), YuvFormat::kNv12);
    YuvWriteView write = image.ref();
    EXPECT_EQ(write.chroma().base(), start + 307200);
  }
  // The block goes back once when the image leaves scope.
  EXPECT_EQ(allocator.frees, 1);
}

TEST(YuvImageTest, PaddedRowsAndExtraRows) {
  RecordingAllocator allocator;
  // Rows padded to 704 bytes, with 16 luma and 8 chroma rows beyond the 480 and 240 needed.
  YuvImage image(640, 480, 704, 496, 248, YuvFormat::kNv21, &allocator);
  // The block ends at the last sample: 743 full strides plus 640 bytes.
  ASSERT_EQ(allocator.bytes, std::vector<size_t>{523712});
  // Chroma starts after all 496 luma rows, 496 * 704 bytes, not after the 480 visible ones.
  EXPECT_EQ(image.chroma().base(), image.buffer().base() + 349184);
  EXPECT_EQ(image.luma().height(), 480);
  EXPECT_EQ(image.luma().y().stride(), 704);
  EXPECT_EQ(image.chroma().height(), 240);
  EXPECT_EQ(image.chroma().y().stride(), 704);
  EXPECT_EQ(image.yuv_format(), YuvFormat::kNv21);
}

TEST(YuvImageTest, BadGeometryLogsAndLeavesTheImageEmpty) {
  struct Case {
    int width, height, row_stride, luma_rows, chroma_rows;
    const char* message;
  };
  // Each row breaks one rule and expects the message of the first failing test in the
  // constructor's order: -2 is even, so it passes the odd test and fails the negative one; width 0
  // with stride -8 fails the stride test.
  const Case cases[] = {
      {641, 480, 641, 480, 240, "Can't create YuvImage with odd dimensions."},
      {640, 481, 640, 481, 240, "Can't create YuvImage with odd dimensions."},
      {640, 480, 600, 480, 240, "Invalid row stride for YuvImage."},
      {640, 480, 640, 479, 240,
       "Invalid number of luma or chroma rows for YuvImage."},
      {640, 480, 640, 480, 239,
       "Invalid number of luma or chroma rows for YuvImage."},
      {-2, 4, 4, 4, 2, "Can't create YuvImage with negative dimensions."},
      {2, -4, 4, 4, 2, "Can't create YuvImage with negative dimensions."},
      {0, 0, -8, 0, 0, "Invalid row stride for YuvImage."},
      {0, 0, 0, -2, 0, "Invalid number of luma or chroma rows for YuvImage."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RecordingAllocator allocator;
    // Captures log lines so each case must log exactly its one message.
    ScopedLogCapture capture;
    YuvImage image(c.width, c.height, c.row_stride, c.luma_rows, c.chroma_rows,
                   YuvFormat::kNv12, &allocator);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{c.message});
    // All tests run before the buffer is built, so a failure allocates nothing.
    EXPECT_TRUE(allocator.bytes.empty());
    EXPECT_TRUE(image.buffer().empty());
    EXPECT_TRUE(image.luma().empty());
    EXPECT_TRUE(image.chroma().empty());
    EXPECT_EQ(image.luma_rows(), 0);
    EXPECT_EQ(image.chroma_rows(), 0);
    // Views of a failed image are valid, empty views.
    EXPECT_TRUE(image.cref().luma().empty());
    EXPECT_TRUE(image.ref().chroma().empty());
  }
}

TEST(YuvImageTest, EmptyFrameIsValid) {
  RecordingAllocator allocator;
  ScopedLogCapture capture;
  // 0 x 0 passes every test: no log line, and a buffer without samples makes no allocator call.
  YuvImage image(0, 0, YuvFormat::kNv12, &allocator);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(allocator.bytes.empty());
  EXPECT_EQ(image.cref().width(), 0);
}

TEST(YuvImageTest, MovingKeepsTheViewsOnTheSamples) {
  RecordingAllocator allocator;
  YuvImage image(8, 4, YuvFormat::kNv12, &allocator);
  // (7, 3) is the last luma sample of the 8 x 4 frame; (3, 1, 1) below is the second byte of the
  // last chroma pair.
  image.luma()(7, 3) = 11;
  image.chroma()(3, 1, 1) = 22;
  YuvImage moved(std::move(image));
  // The views still reach the written samples because the block itself did not move.
  EXPECT_EQ(moved.luma()(7, 3), 11);
  EXPECT_EQ(moved.chroma()(3, 1, 1), 22);
  EXPECT_TRUE(image.buffer().empty());
  EXPECT_TRUE(image.luma().empty());

  YuvImage other(2, 2, YuvFormat::kNv21, &allocator);
  // Move assignment frees the 2 x 2 frame's block and takes the format along with the samples.
  other = std::move(moved);
  EXPECT_EQ(other.chroma()(3, 1, 1), 22);
  EXPECT_EQ(other.yuv_format(), YuvFormat::kNv12);
  EXPECT_EQ(allocator.frees, 1);  // the 2 x 2 frame
  EXPECT_TRUE(moved.chroma().empty());
}

TEST(YuvReadViewTest, PointerConstructorLaysOutThePlanes) {
  // 64-byte rows, wider than the 8 luma bytes and 4 * 2 chroma bytes in use.
  std::vector<uint8_t> luma(64 * 6), chroma(64 * 3);
  YuvReadView view(8, 6, 64, luma.data(), 4, 3, 64, chroma.data(),
                   YuvFormat::kNv21);
  EXPECT_EQ(view.luma().y().stride(), 64);
  EXPECT_EQ(view.chroma().x().stride(), 2);
  EXPECT_EQ(view.chroma().c().stride(), 1);
  // Row 2 at 2 * 64, pair 3 at 3 * 2, second byte +1: offset 135.
  EXPECT_EQ(&view.chroma()(3, 2, 1), chroma.data() + 2 * 64 + 7);

  // The unknown-stride marker gives dense rows.
  YuvReadView dense(8, 6, nda::unresolved, luma.data(), 4, 3, nda::unresolved,
                    chroma.data(), YuvFormat::kNv12);
  // The marker gives dense rows: 8 luma bytes and 4 pairs * 2 = 8 chroma bytes.
  EXPECT_EQ(dense.luma().y().stride(), 8);
  EXPECT_EQ(dense.chroma().y().stride(), 8);
  EXPECT_EQ(dense.chroma().x().stride(), 2);

  // Empty frames: null planes, with or without extents.
  YuvReadView empty(0, 0, 0, nullptr, 0, 0, 0, nullptr, YuvFormat::kNv12);
  EXPECT_TRUE(empty.luma().empty());
  // Null planes with extents are accepted, and width still reports the luma extent.
  YuvReadView sized_null(4, 2, 4, nullptr, 2, 1, 4, nullptr, YuvFormat::kNv12);
  EXPECT_EQ(sized_null.width(), 4);
}

TEST(YuvReadViewDeathTest, InconsistentPlanesAreFatal) {
  std::vector<uint8_t> luma(640 * 480), chroma(640 * 240);
  // Each call breaks one CHECK and the regex matches the failed comparison's text; here luma has
  // data and chroma does not.
  EXPECT_DEATH(YuvReadView(640, 480, 640, luma.data(), 320, 240, 640, nullptr,
                           YuvFormat::kNv12),
               "luma.empty\\(\\) == chroma.empty\\(\\)");
  // 321 pairs against 640 luma columns.
  EXPECT_DEATH(YuvReadView(640, 480, 640, luma.data(), 321, 240, 642,
                           chroma.data(), YuvFormat::kNv12),
               "luma.width\\(\\) == chroma.width\\(\\) \\* 2");
  EXPECT_DEATH(YuvReadView(640, 480, 640, luma.data(), 320, 239, 640,
                           chroma.data(), YuvFormat::kNv12),
               "luma.height\\(\\) == chroma.height\\(\\) \\* 2");
}

TEST(YuvWriteViewTest, AcceptsPlanesOfAnySize) {
  std::vector<uint8_t> luma(640 * 480), chroma(640 * 200);
  // 300 x 200 chroma against 640 x 480 luma passes: the write view's plane constructor compares
  // only emptiness.
  YuvWriteView view(640, 480, 640, luma.data(), 300, 200, 640, chroma.data(),
                    YuvFormat::kNv12);
  EXPECT_EQ(view.chroma().width(), 300);
  EXPECT_DEATH(YuvWriteView(640, 480, 640, luma.data(), 300, 200, 640, nullptr,
                            YuvFormat::kNv12),
               "luma.empty\\(\\) == chroma.empty\\(\\)");
}

TEST(YuvCreateTest, HostPlanesAreCheckedWithoutAborting) {
  std::vector<uint8_t> luma(704 * 480), chroma(704 * 240);
  const uint8_t* y = luma.data();
  const uint8_t* uv = chroma.data();
  struct Case {
    const char* name;
    int lw, lh, ls;
    const uint8_t* ld;
    int cw, ch, cs;
    const uint8_t* cd;
    bool ok;
  };
  // Every case runs through both Create functions. Null planes with matching extents count as
  // empty and pass; the last case shows Create rejects the unknown-stride marker rather than
  // resolving it.
  const Case cases[] = {
      {"packed", 640, 480, 640, y, 320, 240, 640, uv, true},
      {"padded", 640, 480, 704, y, 320, 240, 704, uv, true},
      {"empty", 0, 0, 0, nullptr, 0, 0, 0, nullptr, true},
      {"null_planes_with_sizes", 4, 2, 4, nullptr, 2, 1, 4, nullptr, true},
      {"chroma_missing", 640, 480, 640, y, 320, 240, 640, nullptr, false},
      {"chroma_too_wide", 640, 480, 640, y, 321, 240, 642, uv, false},
      {"chroma_too_short", 640, 480, 640, y, 320, 239, 640, uv, false},
      {"odd_luma", 641, 480, 641, y, 320, 240, 640, uv, false},
      {"luma_stride_below_width", 640, 480, 600, y, 320, 240, 640, uv, false},
      {"chroma_stride_below_pairs", 640, 480, 640, y, 320, 240, 639, uv, false},
      {"negative_height", 640, -480, 640, y, 320, -240, 640, uv, false},
      {"negative_stride", 640, 480, -640, y, 320, 240, 640, uv, false},
      {"unknown_stride_marker", 640, 480, nda::unresolved, y, 320, 240, 640, uv,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<YuvReadView> read = YuvReadView::Create(
        c.lw, c.lh, c.ls, c.ld, c.cw, c.ch, c.cs, c.cd, YuvFormat::kNv12);
    // On failure the code is InvalidArgument; on success the row strides are the ones given and
    // the chroma x stride is 2.
    EXPECT_EQ(read.ok(), c.ok) << read.status();
    if (!read.ok()) {
      EXPECT_EQ(read.status().code(), absl::StatusCode::kInvalidArgument);
    } else {
      EXPECT_EQ(read->chroma().x().stride(), 2);
      EXPECT_EQ(read->chroma().y().stride(), c.cs);
      EXPECT_EQ(read->luma().y().stride(), c.ls);
    }
    // const_cast only reuses the read-only cases: the write Create must accept and reject the same
    // ones.
    absl::StatusOr<YuvWriteView> write = YuvWriteView::Create(
        c.lw, c.lh, c.ls, const_cast<uint8_t*>(c.ld), c.cw, c.ch, c.cs,
        const_cast<uint8_t*>(c.cd), YuvFormat::kNv12);
    EXPECT_EQ(write.ok(), c.ok) << write.status();
  }
}

TEST(YuvCreateTest, ChromaOfOneColumnStillStepsByPairs) {
  // One pair wide: the layout's rule for a stride of 2 needs two or more columns, but Create fixes
  // it at 2 anyway, so (0, 0, 1) is the second byte, 2.
  uint8_t luma[2 * 2] = {}, chroma[2] = {1, 2};
  absl::StatusOr<YuvReadView> view = YuvReadView::Create(
      2, 2, 2, luma, 1, 1, 2, chroma, YuvFormat::kNv12);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->chroma().x().stride(), 2);
  EXPECT_EQ(view->chroma()(0, 0, 1), 2);
}

}  // namespace
}  // namespace vexa
