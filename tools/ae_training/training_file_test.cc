/*
 * Tests the generator in training_set.cc against its own checker and the shipped data. The first
 * test rebuilds the file with the default seed and scene count, requires it to match the committed
 * file and the embedded copy byte for byte, and loads it through the engine's database while
 * capturing the log. The second test shows that output depends only on the seed. The third test
 * damages one field of a valid file at a time and expects CheckTrainingFile to name the invariant
 * that broke.
 */
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ae/training_database.h"
#include "ae_training/training_set.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "vexa_ae_training_data.h"

namespace vexa {
namespace ae_training {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(AeTrainingFileTest, GeneratorReproducesTheCommittedFile) {
  std::vector<uint8_t> file;
  TrainingFileCounts counts;
  BuildTrainingFile(kTrainingSeed, kTrainingSceneCount, &file, &counts);
  ASSERT_EQ(CheckTrainingFile(file.data(), file.size()), "");

  std::ifstream in(VEXA_AE_TRAINING_FILE, std::ios::binary);
  ASSERT_TRUE(in.good()) << VEXA_AE_TRAINING_FILE;
  // The two-argument constructor reads every byte; the extra parentheses around the first iterator
  // keep the line from parsing as a function declaration.
  const std::vector<uint8_t> committed((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  EXPECT_TRUE(committed == file)
      << "src/ae/data/start_release.dat is not what tools/ae_training generates; "
         "regenerate it with ae_training_generate";

  // The embedded copy is that file, and the engine reads it without a word.
  const FileToc* toc = vexa_ae_training_data_create();
  ASSERT_NE(toc, nullptr);
  ASSERT_EQ(toc[0].size, file.size());
  EXPECT_EQ(std::memcmp(toc[0].data, file.data(), file.size()), 0);
  ScopedLogCapture capture;
  const AeTrainingDatabase* db = AeTrainingDatabase::GetStaticInstance();
  // An empty match means loading the database wrote no log lines at all.
  EXPECT_THAT(capture.lines(), ElementsAre());
  EXPECT_EQ(db->list(kHdrShort).count(), counts.short_exemplars);
  EXPECT_EQ(db->list(kHdrLong).count(), counts.long_exemplars);
  int portrait = 0;
  for (int i = 0; i < db->list(kHdrLong).count(); ++i) {
    // Counts only long-list exemplars whose portrait gain is above zero, the same rule
    // BuildExemplarLists uses for portrait_exemplars.
    portrait += db->list(kHdrLong).model()[i].portrait_tet_gain > 0.0f;
  }
  EXPECT_EQ(portrait, counts.portrait_exemplars);
  EXPECT_GT(counts.short_exemplars, 4000);
  EXPECT_GT(counts.long_exemplars, 4000);
  EXPECT_GT(counts.portrait_exemplars, 300);
}

TEST(AeTrainingFileTest, SameSeedSameBytesOtherSeedOtherBytes) {
  std::vector<uint8_t> a, b, c;
  TrainingFileCounts counts;
  BuildTrainingFile(7, 40, &a, &counts);
  BuildTrainingFile(7, 40, &b, &counts);
  BuildTrainingFile(8, 40, &c, &counts);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  EXPECT_EQ(CheckTrainingFile(c.data(), c.size()), "");
}

// The checker finds each broken invariant in an otherwise valid file.
TEST(AeTrainingFileTest, CheckerFindsBrokenInvariants) {
  std::vector<uint8_t> good;
  TrainingFileCounts counts;
  BuildTrainingFile(11, 30, &good, &counts);
  ASSERT_EQ(CheckTrainingFile(good.data(), good.size()), "");
  // The "not sorted" case needs a second long exemplar: it raises the first one's brightness to
  // 1e9, and only a smaller value after it breaks the order.
  ASSERT_GE(counts.long_exemplars, 2);
  // 12 header bytes (code, fingerprint, type count), then the short list's count and debug words.
  // The offsets assume each record is sizeof(AeExemplar) bytes, as the checker reads them.
  constexpr size_t kShortFirst = 12 + 8;
  const size_t long_first = kShortFirst + counts.short_exemplars * sizeof(AeExemplar) + 8;
  auto exemplar_at = [](std::vector<uint8_t>& f, size_t offset) {
    AeExemplar e;
    std::memcpy(&e, f.data() + offset, sizeof(e));
    return e;
  };
  auto put = [](std::vector<uint8_t>& f, size_t offset, const AeExemplar& e) {
    std::memcpy(f.data() + offset, &e, sizeof(e));
  };
  struct Case {
    const char* expected;
    void (*breaker)(AeExemplar*);
    bool in_long_list;
  };
  const Case cases[] = {
      {"decreases", [](AeExemplar* e) { e->features.vector[13] = e->features.vector[12] - 1; }, false},
      {"has_faces", [](AeExemplar* e) { e->has_faces = 2; }, false},
      {"neither", [](AeExemplar* e) { e->avg_ldr_value = 0; e->portrait_tet_gain = 0; }, true},
      {"portrait gain in the short list", [](AeExemplar* e) { e->portrait_tet_gain = 1.5f; }, false},
      {"not sorted", [](AeExemplar* e) { e->log_scene_brightness = 1e9f; }, true},
      {"non-finite", [](AeExemplar* e) { e->histogram_shift = NAN; }, false},
  };
  for (const Case& c : cases) {
    // Each case starts again from the good file, so it breaks exactly one invariant.
    std::vector<uint8_t> bad = good;
    const size_t offset = c.in_long_list ? long_first : kShortFirst;
    AeExemplar e = exemplar_at(bad, offset);
    c.breaker(&e);
    put(bad, offset, e);
    EXPECT_THAT(CheckTrainingFile(bad.data(), bad.size()), HasSubstr(c.expected)) << c.expected;
  }
  std::vector<uint8_t> bad = good;
  // The size stays the same, so the length checks still pass and only the footer comparison fails.
  bad.resize(bad.size() - 4);
  bad.insert(bad.end(), {'D', 'O', 'N', 'X'});
  EXPECT_THAT(CheckTrainingFile(bad.data(), bad.size()), HasSubstr("footer"));
}

}  // namespace
}  // namespace ae_training
}  // namespace vexa
