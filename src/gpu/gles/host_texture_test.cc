/*
 * Tests turning host texture descriptors into references and checking declared formats. A default
 * descriptor carries the invalid id and is refused, while id 0 is valid. A valid descriptor keeps
 * its name, format and extents in a one-level reference, and an invalid one yields the empty
 * reference. A declared format outside the caller's list is refused with one logged line, and
 * nothing is looked up.
 */
#include "gpu/gles/host_texture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/logging.h"

namespace vexa {
namespace gles {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Validity here rests on the id alone: the default sentinel is refused and 0 is accepted.
TEST(HostTextureTest, DescriptorValidity) {
  kavo::Texture2DDescriptor descriptor;
  EXPECT_EQ(descriptor.id, kavo::Texture2DDescriptor::kInvalidTextureId);
  EXPECT_FALSE(descriptor.IsValid());
  descriptor.id = 0;
  EXPECT_TRUE(descriptor.IsValid());
}

TEST(HostTextureTest, ValidDescriptorBecomesAOneLevelReference) {
  const kavo::Texture2DDescriptor descriptor{7, GL_RGBA16F, 640, 480};
  const Texture2DRef ref = ToTexture2DRef(descriptor);
  EXPECT_EQ(ref.id(), 7u);
  EXPECT_EQ(ref.internal_format(), static_cast<GLenum>(GL_RGBA16F));
  EXPECT_EQ(ref.width(), 640);
  EXPECT_EQ(ref.height(), 480);
  EXPECT_EQ(ref.mipmap_levels(), 1);
}

TEST(HostTextureTest, InvalidDescriptorBecomesTheEmptyReference) {
  // An id of -1 is invalid, so the format and extents given alongside it are dropped rather than
  // carried into the reference.
  const kavo::Texture2DDescriptor descriptor{-1, GL_RGBA16F, 640, 480};
  const Texture2DRef ref = ToTexture2DRef(descriptor);
  EXPECT_EQ(ref.id(), 0u);
  EXPECT_EQ(ref.internal_format(), 0u);
  EXPECT_EQ(ref.extents(), Eigen::Vector2i(0, 0));
  EXPECT_EQ(ref.mipmap_levels(), 0);
}

// A format the host declares is refused by the caller's list, never by the
// (fatal) format tables.
TEST(HostTextureTest, FormatIsCheckedAgainstTheAcceptedList) {
  const GLenum accepted[] = {GL_RGBA16F, GL_RGBA8};
  ScopedLogCapture log;
  // The capture starts before the accepted case so the test can show that a passing check logs
  // nothing.
  EXPECT_TRUE(HasAcceptedInternalFormat({3, GL_RGBA8, 4, 4}, accepted));
  EXPECT_THAT(log.lines(), IsEmpty());
  // Each refusal adds one line giving the declared format and the texture in hex, then the
  // accepted formats joined by "or". The empty list of the next call leaves nothing between
  // "expected" and the full stop.
  EXPECT_FALSE(HasAcceptedInternalFormat({3, 0x8d64, 4, 4}, accepted));
  EXPECT_FALSE(HasAcceptedInternalFormat({3, GL_R8, 4, 4}, {}));
  EXPECT_THAT(log.lines(),
              ElementsAre("Unsupported texture internal format 0x8d64 of "
                          "texture 3; expected 0x881a or 0x8058.",
                          "Unsupported texture internal format 0x8229 of "
                          "texture 3; expected ."));
}

}  // namespace
}  // namespace gles
}  // namespace vexa
