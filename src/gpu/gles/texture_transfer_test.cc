// The texture writer and reader: round trips, the state they keep, and every
// refusal with its exact message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "base/logging.h"
#include "gpu/gles/get.h"
#include "gpu/gles/gl_call_counter_for_test.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_reader.h"
#include "gpu/gles/texture_writer.h"

namespace vexa {
namespace gles {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::GlCallCount;
using U8Buffer = Halide::Runtime::Buffer<uint8_t>;

// A dense interleaved width x height x channels image filled with an
// index-derived pattern (seed + i, wrapping).
U8Buffer Pattern(int width, int height, int channels, int seed) {
  // make_interleaved gives channel stride 1, x stride channels and y stride width * channels, so
  // data()[i] walks the image densely; each byte is seed + 7 * i cut to 8 bits, e.g. seed 11 at i
  // = 40 gives 291, stored as 35.
  U8Buffer buffer = U8Buffer::make_interleaved(width, height, channels);
  for (int i = 0; i < width * height * channels; ++i) {
    buffer.data()[i] = static_cast<uint8_t>(seed + i * 7);
  }
  return buffer;
}

std::vector<uint8_t> Bytes(const U8Buffer& buffer) {
  // It copies size_in_bytes() bytes from data(), which is the whole image only for a dense buffer,
  // the only kind passed here.
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size_in_bytes());
}

class TextureTransferTest : public GlTest {
 protected:
  void SetUp() override {
    // The reader is made after the fixture's own set-up and destroyed before its teardown, so it
    // and its framebuffer live only inside what GlTest sets up.
    GlTest::SetUp();
    reader_ = std::make_unique<TextureReader>();
  }
  void TearDown() override {
    reader_.reset();
    GlTest::TearDown();
  }

  std::unique_ptr<TextureReader> reader_;
};

TEST_F(TextureTransferTest, RoundTripsKeepEveryByteAndTheCallersState) {
  struct Case {
    GLenum format;
    int width, height, channels;
  };
  // R8 rows of 3 bytes are not 4-byte aligned: they only arrive unshifted
  // because both directions set the alignment to 1.
  const Case cases[] = {{GL_RGBA8, 4, 2, 4}, {GL_R8, 3, 2, 1},
                        {GL_RG8, 5, 3, 2}, {GL_R8, 1, 1, 1}};
  Framebuffer draw, read;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.format << std::dec << " "
                                    << c.width << "x" << c.height);
    Texture2D texture(c.format, c.width, c.height, 1);
    ASSERT_TRUE(texture.IsValid());
    const U8Buffer written = Pattern(c.width, c.height, c.channels, 11);
    // All of this host state differs from what the transfers use: alignments of 4 and 8, two test
    // framebuffers, and a texture bound to GL_TEXTURE_2D.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw.id());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read.id());
    texture.Bind();

    ASSERT_TRUE(TextureWriter::WriteBufferToTexture<const uint8_t>(
        written, texture.ref()));
    // The writer leaves GL_TEXTURE_2D unbound instead of restoring the texture bound above, but it
    // does restore the unpack alignment.
    EXPECT_EQ(Get<unsigned int>(GL_TEXTURE_BINDING_2D), 0u);
    EXPECT_EQ(Get<int>(GL_UNPACK_ALIGNMENT), 4);

    U8Buffer read_back = U8Buffer::make_interleaved(c.width, c.height,
                                                    c.channels);
    // Zeroed first, so any byte the read fails to write shows up as a mismatch.
    read_back.fill(0);
    ASSERT_TRUE(reader_->Read<uint8_t>(texture.ref(), read_back));
    EXPECT_EQ(Bytes(read_back), Bytes(written));
    // The reader's guards restore the pack alignment of 8 and both framebuffer bindings after it
    // used its own framebuffer.
    EXPECT_EQ(Get<int>(GL_PACK_ALIGNMENT), 8);
    EXPECT_EQ(Get<int>(GL_DRAW_FRAMEBUFFER_BINDING), draw.id());
    EXPECT_EQ(Get<int>(GL_READ_FRAMEBUFFER_BINDING), read.id());
  }
  // The last case leaves the test's framebuffers bound, so they are unbound before draw and read
  // are destroyed.
  Framebuffer::UnbindAll();
}

TEST_F(TextureTransferTest, ReadGivesRowsInOrder) {
  Texture2D texture(GL_RGBA8, 4, 2, 1);
  const U8Buffer written = Pattern(4, 2, 4, 0);
  ASSERT_TRUE(
      TextureWriter::WriteBufferToTexture<const uint8_t>(written, texture.ref()));
  U8Buffer read_back = U8Buffer::make_interleaved(4, 2, 4);
  ASSERT_TRUE(reader_->Read<uint8_t>(texture.ref(), read_back));
  // 4 x 2 pixels of 4 bytes each make 32 bytes.
  EXPECT_EQ(read_back.size_in_bytes(), 32u);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      for (int c = 0; c < 4; ++c) {
        // Each pixel must come back at the x and y it was written to, not merely as the same bytes
        // in some order: (3, 1, 3) is index (1 * 4 + 3) * 4 + 3 = 31, value 217.
        EXPECT_EQ(read_back(x, y, c),
                  static_cast<uint8_t>(((y * 4 + x) * 4 + c) * 7));
      }
    }
  }
}

// A 4 x 2 image whose rows are not dense: the first four columns of a
// 6-wide interleaved image.
U8Buffer SparseRows(int channels) {
  U8Buffer wide = U8Buffer::make_interleaved(6, 2, channels);
  wide.fill(0);
  // cropped keeps the wide image's strides, so with 4 channels the y stride stays 24 where a dense
  // 4-wide image has 16.
  return wide.cropped(0, 0, 4);
}

// Interleaved dims with no host memory.
U8Buffer NoHostMemory(int width, int height, int channels) {
  // These are the strides of a dense interleaved image, so only the null host pointer fails the
  // checks.
  const halide_dimension_t dims[] = {{0, width, channels},
                                     {0, height, width * channels},
                                     {0, channels, 1}};
  return U8Buffer(nullptr, 3, dims);
}

TEST_F(TextureTransferTest, ReaderRefusalsMakeNoGlCall) {
  Texture2D rgba8(GL_RGBA8, 4, 2, 1);
  Texture2D rgba16f(GL_RGBA16F, 4, 2, 1);
  // GL_RGB10_A2 reads back as one packed value per pixel, so a four-channel buffer fails the
  // channel check with 1 expected.
  Texture2D rgb10a2(GL_RGB10_A2, 4, 2, 1);
  struct Case {
    const char* name;
    Texture2DRef src;
    U8Buffer dst;
    std::string message;
  };
  // Each case breaks one check while passing every check before it, so the message is that check's
  // own; the reader tests dimensions, width, height, channels, channel stride, type, row density
  // and host memory, in that order.
  const Case cases[] = {
      {"two dimensions", rgba8.ref(), U8Buffer(4, 2),
       "Expected 3 dimensions but got: 2 dimensions."},
      {"width", rgba8.ref(), U8Buffer::make_interleaved(5, 2, 4),
       "Expected width: 4 but got width: 5"},
      {"height", rgba8.ref(), U8Buffer::make_interleaved(4, 3, 4),
       "Expected height: 2 but got height: 3"},
      {"channels", rgba8.ref(), U8Buffer::make_interleaved(4, 2, 3),
       "Expected channels: 4 but got channels: 3"},
      {"packed format reads one channel", rgb10a2.ref(),
       U8Buffer::make_interleaved(4, 2, 4),
       "Expected channels: 1 but got channels: 4"},
      {"planar", rgba8.ref(), U8Buffer(4, 2, 4),
       "Expected channel stride 1 but got channel stride: 8"},
      {"half float", rgba16f.ref(), U8Buffer::make_interleaved(4, 2, 4),
       "src texture with internal format 881a implicitly has type 140b which "
       "does not match dst type 1401"},
      {"rows not dense", rgba8.ref(), SparseRows(4),
       "Expected dense rows (x stride 4, y stride 16) but got x stride: 4, y "
       "stride: 24"},
      {"no host memory", rgba8.ref(), NoHostMemory(4, 2, 4),
       "Expected a destination with host memory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    const int calls = GlCallCount();
    EXPECT_FALSE(reader_->Read<uint8_t>(c.src, c.dst));
    // No GL call is made, because every check runs before the reader's guards and its framebuffer
    // binding.
    EXPECT_EQ(GlCallCount(), calls);
    EXPECT_THAT(log.lines(), ElementsAre(c.message));
  }
}

TEST_F(TextureTransferTest, WriterRefusalsMakeNoGlCallAndKeepTheTexture) {
  Texture2D rgba8(GL_RGBA8, 4, 2, 1);
  // One channel, so a one-channel 8-bit buffer differs from it only in pixel type.
  Texture2D r16f(GL_R16F, 4, 2, 1);
  // Written first, so the read-back at the end can show that no refused write changed the texture.
  const U8Buffer original = Pattern(4, 2, 4, 3);
  ASSERT_TRUE(
      TextureWriter::WriteBufferToTexture<const uint8_t>(original, rgba8.ref()));
  // A plain U8Buffer(4, 2, 4) is planar: x stride 1, y stride 4, c stride 4 * 2 = 8, the stride
  // both refusal messages report.
  U8Buffer planar(4, 2, 4);
  planar.fill(0);
  U8Buffer three = U8Buffer::make_interleaved(4, 2, 3);
  three.fill(0);
  U8Buffer taller = U8Buffer::make_interleaved(4, 3, 4);
  taller.fill(0);
  U8Buffer narrower = U8Buffer::make_interleaved(2, 2, 4);
  narrower.fill(0);
  U8Buffer single = U8Buffer::make_interleaved(4, 2, 1);
  single.fill(0);
  U8Buffer flat(4, 2);
  flat.fill(0);
  struct Case {
    const char* name;
    Texture2DRef texture;
    U8Buffer contents;
    std::string message;
  };
  // Messages are compared whole, down to their spacing, so each one must match the writer's text
  // exactly.
  const Case cases[] = {
      {"two dimensions", rgba8.ref(), flat,
       "Expected a buffer with 3 dimensions but got 2 dimensions"},
      {"planar", rgba8.ref(), planar,
       "Expected an interleaved buffer but c stride == 8"},
      {"half float texture", r16f.ref(), single,
       "Mismatched texture and buffer types: 5131 vs. 5121"},
      {"channels", rgba8.ref(), three,
       " Mismatched texture and buffer channel count: 4 vs. 3"},
      {"taller", rgba8.ref(), taller,
       "Mismatched texture and buffer extents: 4x2 vs. 4x3"},
      {"narrower", rgba8.ref(), narrower,
       "Mismatched texture and buffer extents: 4x2 vs. 2x2"},
      {"rows not dense", rgba8.ref(), SparseRows(4),
       "Expected dense rows (x stride 4, y stride 16) but got x stride: 4, y "
       "stride: 24"},
      {"no host memory", rgba8.ref(), NoHostMemory(4, 2, 4),
       "Expected a buffer with host memory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    const int calls = GlCallCount();
    EXPECT_FALSE(TextureWriter::WriteBufferToTexture<const uint8_t>(
        c.contents, c.texture));
    EXPECT_EQ(GlCallCount(), calls);
    EXPECT_THAT(log.lines(), ElementsAre(c.message));
  }
  // After every refusal the texture still holds original's bytes.
  U8Buffer read_back = U8Buffer::make_interleaved(4, 2, 4);
  ASSERT_TRUE(reader_->Read<uint8_t>(rgba8.ref(), read_back));
  EXPECT_EQ(Bytes(read_back), Bytes(original));
}

// Pixel-store state a host may leave behind, one parameter (or a bound
// pixel buffer) per case. Each would make a transfer read or write other
// bytes than the buffer's dense rows: past its end, or at an offset into a
// buffer object instead of host memory.
struct HostileState {
  const char* name;
  GLenum pname;  // 0: bind a pixel buffer instead
  int value;
};

// Each entry moves where GL reads the 3-byte rows: row length 9 puts rows 9 pixels apart, the
// skips offset the start, alignment 8 pads each row to 8 bytes, and a bound unpack buffer makes
// the data pointer an offset into that buffer.
constexpr HostileState kHostileUnpack[] = {
    {"row length", GL_UNPACK_ROW_LENGTH, 9},
    {"skip pixels", GL_UNPACK_SKIP_PIXELS, 2},
    {"skip rows", GL_UNPACK_SKIP_ROWS, 1},
    {"alignment", GL_UNPACK_ALIGNMENT, 8},
    {"pixel unpack buffer", 0, 0},
};
// The pack counterparts, which move where glReadPixels writes.
constexpr HostileState kHostilePack[] = {
    {"row length", GL_PACK_ROW_LENGTH, 9},
    {"skip pixels", GL_PACK_SKIP_PIXELS, 2},
    {"skip rows", GL_PACK_SKIP_ROWS, 1},
    {"alignment", GL_PACK_ALIGNMENT, 8},
    {"pixel pack buffer", 0, 0},
};

// Sets one hostile parameter (or binds `buffer` to `buffer_target`).
void SetHostile(const HostileState& state, GLenum buffer_target,
                GLuint buffer) {
  if (state.pname == 0) {
    // pname 0 marks the bound-buffer case.
    glBindBuffer(buffer_target, buffer);
  } else {
    glPixelStorei(state.pname, state.value);
  }
}

// Whether the host's hostile state is as it left it.
void ExpectHostileKept(const HostileState& state, GLenum binding,
                       GLuint buffer) {
  if (state.pname == 0) {
    // In the buffer case the binding query must still name the buffer; otherwise the parameter
    // itself must still hold the case's value.
    EXPECT_EQ(Get<unsigned int>(binding), buffer);
  } else {
    EXPECT_EQ(Get<int>(state.pname), state.value);
  }
}

// GL's initial pixel-store state (as the fixture starts every test).
void ResetTransferState() {
  // Offsets and row lengths go back to 0, both alignments to 4 and both pixel buffers are unbound,
  // so each case starts with only its own hostile setting.
  for (GLenum pname : {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS,
                       GL_UNPACK_SKIP_ROWS, GL_PACK_ROW_LENGTH,
                       GL_PACK_SKIP_PIXELS, GL_PACK_SKIP_ROWS}) {
    glPixelStorei(pname, 0);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

// A 3 x 2 R8 texture: rows of 3 bytes, so any alignment above 1, any row
// length and any skip move the rows.
constexpr int kHostileWidth = 3;
constexpr int kHostileHeight = 2;
// Trailing bytes that stay at 0xEE unless a transfer reads or writes past the image's six bytes.
constexpr int kGuardBytes = 64;

TEST_F(TextureTransferTest, UploadIgnoresHostilePixelStoreStateAndKeepsIt) {
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
  // A 4096-byte store, so the bound-buffer case binds a buffer that has storage.
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 4096, nullptr, GL_STATIC_DRAW);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (const HostileState& state : kHostileUnpack) {
    SCOPED_TRACE(state.name);
    Texture2D texture(GL_R8, kHostileWidth, kHostileHeight, 1);
    // The plane, then bytes a misplaced read would pick up.
    std::vector<uint8_t> memory(kHostileWidth * kHostileHeight + kGuardBytes,
                                0xEE);
    // Dense one-channel strides (x 1, y 3), so the plane is memory's first six bytes.
    const halide_dimension_t dims[] = {{0, kHostileWidth, 1},
                                       {0, kHostileHeight, kHostileWidth},
                                       {0, 1, 1}};
    for (int i = 0; i < kHostileWidth * kHostileHeight; ++i) {
      memory[i] = static_cast<uint8_t>(10 + i);
    }
    const Halide::Runtime::Buffer<const uint8_t> plane(memory.data(), 3, dims);

    SetHostile(state, GL_PIXEL_UNPACK_BUFFER, buffer);
    ASSERT_TRUE(TextureWriter::WriteBufferToTexture<const uint8_t>(
        plane, texture.ref()));
    ExpectHostileKept(state, GL_PIXEL_UNPACK_BUFFER_BINDING, buffer);
    // Alignment is checked apart from ExpectHostileKept: the case that sets it expects 8, and
    // every other case expects the initial 4.
    EXPECT_EQ(Get<int>(GL_UNPACK_ALIGNMENT),
              state.pname == GL_UNPACK_ALIGNMENT ? state.value : 4);
    // Reset before the read-back, so the reader and the next case both start from GL's initial
    // state.
    ResetTransferState();

    U8Buffer read_back =
        U8Buffer::make_interleaved(kHostileWidth, kHostileHeight, 1);
    ASSERT_TRUE(reader_->Read<uint8_t>(texture.ref(), read_back));
    // A read from anywhere but the plane's six host bytes would not give 10 to 15 in order.
    EXPECT_THAT(Bytes(read_back), ElementsAre(10, 11, 12, 13, 14, 15));
  }
  glDeleteBuffers(1, &buffer);
}

TEST_F(TextureTransferTest, ReadBackIgnoresHostilePixelStoreStateAndKeepsIt) {
  Texture2D texture(GL_R8, kHostileWidth, kHostileHeight, 1);
  // Seed 10 gives the bytes 10, 17, 24, 31, 38, 45.
  ASSERT_TRUE(TextureWriter::WriteBufferToTexture<const uint8_t>(
      Pattern(kHostileWidth, kHostileHeight, 1, 10), texture.ref()));
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
  glBufferData(GL_PIXEL_PACK_BUFFER, 4096, nullptr, GL_STREAM_READ);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  for (const HostileState& state : kHostilePack) {
    SCOPED_TRACE(state.name);
    // The destination, then bytes a misplaced write would overwrite.
    std::vector<uint8_t> memory(kHostileWidth * kHostileHeight + kGuardBytes,
                                0xEE);
    const halide_dimension_t dims[] = {{0, kHostileWidth, 1},
                                       {0, kHostileHeight, kHostileWidth},
                                       {0, 1, 1}};
    SetHostile(state, GL_PIXEL_PACK_BUFFER, buffer);
    // The destination is a dense view of memory's first six bytes, so a write moved by the hostile
    // state lands among the guard bytes.
    ASSERT_TRUE(reader_->Read<uint8_t>(texture.ref(),
                                       U8Buffer(memory.data(), 3, dims)));
    ExpectHostileKept(state, GL_PIXEL_PACK_BUFFER_BINDING, buffer);
    EXPECT_EQ(Get<int>(GL_PACK_ALIGNMENT),
              state.pname == GL_PACK_ALIGNMENT ? state.value : 4);
    ResetTransferState();

    const std::vector<uint8_t> plane(memory.begin(),
                                     memory.begin() + kHostileWidth *
                                                          kHostileHeight);
    EXPECT_EQ(plane, Bytes(Pattern(kHostileWidth, kHostileHeight, 1, 10)));
    // Every guard byte must still be 0xEE, meaning the read wrote nothing past the image.
    EXPECT_EQ(std::vector<uint8_t>(memory.begin() + plane.size(), memory.end()),
              std::vector<uint8_t>(kGuardBytes, 0xEE));
  }
  glDeleteBuffers(1, &buffer);
}

}  // namespace
}  // namespace gles
}  // namespace vexa
