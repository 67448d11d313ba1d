/*
 * Exercises the training-file reader by assembling files as vectors of 32-bit words, which keeps
 * every record 4-byte aligned, and passing them to the in-memory constructor while log output is
 * captured. The Read helper returns both list counts and the captured lines, so each case can
 * assert that a failure logs exactly one message and leaves both lists empty. GuardedBytes places
 * truncated copies against an inaccessible page, so a read past the stated size crashes the test.
 * Other tests cover the count limit, in-place addressing of exemplars, copied debug records, the
 * alignment death check, FromExemplars ownership and the embedded file.
 */
#include "ae/training_database.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/logging.h"
#include "base/page_end_memory_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "vexa_ae_training_data.h"

namespace vexa {
namespace {

using ::testing::ElementsAre;

constexpr uint32_t kVexa = 0x41584556;  // "VEXA" read as a little-endian word
constexpr uint32_t kDone = 0x454E4F44;  // "DONE"

// Rebuilds the text of LogDatabaseError so expectations match it exactly. The cases below pass
// "short" or "long" as the mode text.
std::string DatabaseError(const char* mode, long count) {
  return "ERROR: AeTrainingDatabase initialization failed. FileToc containing "
         "AeTrainingDatabase data is either corrupt or out of date. Data for "
         "AE mode " +
         std::string(mode) + " claims to have " + std::to_string(count) +
         " tagged training examples.";
}

// Value-initialization zeroes every other field, so two records built with the same arguments hold
// the same bytes.
AeExemplar Exemplar(float log_sb, int16_t first_feature) {
  AeExemplar e{};
  e.avg_ldr_value = 80.0f;
  e.log_scene_brightness = log_sb;
  e.features.vector[0] = first_feature;
  return e;
}

// Builds a training file as 32-bit words (so it is 4-byte aligned).
class FileBuilder {
 public:
  FileBuilder& Word(uint32_t word) {
    words_.push_back(word);
    return *this;
  }
  // The fingerprint word is arbitrary; EmptyDatabaseOf32Bytes checks that it comes back unchanged.
  // The default type count of 2 is the one the reader accepts.
  FileBuilder& Header(uint32_t type_count = 2) {
    return Word(kVexa).Word(0x12345678).Word(type_count);
  }
  // A list with `count` exemplars (first feature = index + base) and,
  // when has_debug_info is non-zero, one debug record each.
  FileBuilder& List(uint32_t count, uint32_t has_debug_info = 0, int base = 0) {
    // Exemplar i gets brightness i, so every list built here is sorted by log_scene_brightness, as
    // the reader's users require.
    Word(count).Word(has_debug_info);
    for (uint32_t i = 0; i < count; ++i) {
      Append(Exemplar(static_cast<float>(i), static_cast<int16_t>(base + i)));
    }
    if (has_debug_info != 0) {
      for (uint32_t i = 0; i < count; ++i) {
        AeExemplarDebugInfo debug{};
        std::snprintf(debug.name, sizeof(debug.name), "example %u", i);
        // active alternates 0, 1, 0, and the other fields are offset by 10 and 100, so each index
        // can be recognized in the expectations.
        debug.active = i % 2;
        debug.line_number_in_training_file = static_cast<int32_t>(10 + i);
        debug.source_example_orig_index = static_cast<int32_t>(100 + i);
        Append(debug);
      }
    }
    return *this;
  }
  FileBuilder& Footer() { return Word(kDone); }

  const char* data() const { return reinterpret_cast<const char*>(words_.data()); }
  // Each word is 4 bytes, so size() is always a multiple of 4.
  size_t size() const { return words_.size() * 4; }
  // Mutable access lets cases corrupt or drop words after building a valid file.
  std::vector<uint32_t>& words() { return words_; }

 private:
  template <typename T>
  void Append(const T& record) {
    // Whole-word records need no padding, so the bytes appended are exactly the layout the reader
    // expects.
    static_assert(sizeof(T) % 4 == 0, "records are whole words");
    const size_t at = words_.size();
    words_.resize(at + sizeof(T) / 4);
    std::memcpy(&words_[at], &record, sizeof(T));
  }

  std::vector<uint32_t> words_;
};

// Bytes on a 4-byte boundary placed so that they end at an inaccessible page
// (exactly when the size is a multiple of 4, the file's unit; otherwise up to
// three bytes earlier): a read past the end faults.
class GuardedBytes {
 public:
  // The allocation is rounded up to a multiple of 4, so size 11 gets 12 bytes and data() stays
  // aligned, while only size bytes are copied and reported.
  GuardedBytes(const char* data, size_t size) : memory_((size + 3) / 4 * 4), size_(size) {
    if (size > 0) std::memcpy(memory_.data(), data, size);
  }
  const char* data() const { return reinterpret_cast<const char*>(memory_.data()); }
  size_t size() const { return size_; }

 private:
  PageEndMemory memory_;
  size_t size_ = 0;
};

struct ReadResult {
  int short_count;
  int long_count;
  std::vector<std::string> log;
};

// The counts are taken before the database is destroyed, and the log lines cover only its
// construction.
ReadResult Read(const char* data, size_t size) {
  ScopedLogCapture capture;
  AeTrainingDatabase db(data, size);
  return {db.list(kHdrShort).count(), db.list(kHdrLong).count(), capture.lines()};
}

TEST(AeTrainingDatabaseTest, EmptyDatabaseOf32Bytes) {
  FileBuilder file;
  file.Header().List(0).List(0).Footer();
  // 12 header bytes, plus 8 for each empty list's count and flag, plus 4 footer bytes, gives 32.
  ASSERT_EQ(file.size(), 32u);
  ScopedLogCapture capture;
  AeTrainingDatabase db(file.data(), file.size());
  EXPECT_THAT(capture.lines(), ElementsAre());
  EXPECT_EQ(db.list(kHdrShort).count(), 0);
  EXPECT_EQ(db.list(kHdrLong).count(), 0);
  EXPECT_EQ(db.fingerprint(), 0x12345678u);
}

TEST(AeTrainingDatabaseTest, ExemplarsAreUsedInPlace) {
  FileBuilder file;
  file.Header().List(3, 0, 10).List(2, 0, 20).Footer();
  ScopedLogCapture capture;
  AeTrainingDatabase db(file.data(), file.size());
  EXPECT_THAT(capture.lines(), ElementsAre());
  const AeExemplarList& short_list = db.list(kHdrShort);
  const AeExemplarList& long_list = db.list(kHdrLong);
  ASSERT_EQ(short_list.count(), 3);
  ASSERT_EQ(long_list.count(), 2);
  // The short list's records start after the 12-byte header and its own 8-byte count and flag. The
  // long list's records follow 3 records of 80 bytes and another 8-byte count and flag.
  EXPECT_EQ(static_cast<const void*>(short_list.model()), file.data() + 20);
  EXPECT_EQ(static_cast<const void*>(long_list.model()),
            file.data() + 20 + 3 * 80 + 8);
  // Base 10 plus index 2 gives 12, and the brightness equals the index.
  EXPECT_EQ(short_list.model()[2].features.vector[0], 12);
  EXPECT_EQ(short_list.model()[2].log_scene_brightness, 2.0f);
  EXPECT_EQ(long_list.model()[1].features.vector[0], 21);
  EXPECT_FALSE(short_list.HasDebug());
  EXPECT_FALSE(long_list.HasDebug());
}

TEST(AeTrainingDatabaseTest, CountLimit) {
  // 32768 itself is accepted when the data holds the records.
  FileBuilder full;
  // 32768 records of 80 bytes is about 2.6 MB, accepted because it all fits in the data.
  full.Header().List(32768).List(1).Footer();
  ReadResult r = Read(full.data(), full.size());
  EXPECT_THAT(r.log, ElementsAre());
  EXPECT_EQ(r.short_count, 32768);
  EXPECT_EQ(r.long_count, 1);

  FileBuilder over;
  over.Header().List(32769).List(0).Footer();
  r = Read(over.data(), over.size());
  // The first list fails, so the error names "short" and the long list is never read.
  EXPECT_THAT(r.log, ElementsAre(DatabaseError("short", 32769)));
  EXPECT_EQ(r.short_count, 0);
  EXPECT_EQ(r.long_count, 0);
}

TEST(AeTrainingDatabaseTest, FailuresEmptyBothLists) {
  struct Case {
    const char* what;
    std::vector<uint32_t> (*make)();
    std::string message;
  };
  const Case kCases[] = {
      {"type count 3",
       [] {
         FileBuilder f;
         f.Header(3).List(2).List(2).Footer();
         return f.words();
       },
       "Wrong # of AE training instances (3; expected 2)."},
      {"wrong magic",
       [] {
         FileBuilder f;
         f.Word(0x41584557).Word(0).Word(2).List(2).List(2).Footer();
         return f.words();
       },
       "Corrupt file header or wrong file."},
      {"wrong footer",
       [] {
         FileBuilder f;
         f.Header().List(2).List(3).Word(0x454E4F45);
         return f.words();
       },
       "Corrupt file footer or wrong file."},
      {"long list overruns the data",
       [] {
         FileBuilder f;
         f.Header().List(2).List(3);
         // The file has 3 + (2 + 40) + (2 + 60) = 107 words, so index 107 - 62 = 45 is the long
         // count word. Four records need 320 bytes where only 240 remain.
         f.words()[f.words().size() - 3 * 20 - 2] = 4;  // claims 4 records
         return f.words();
       },
       DatabaseError("long", 4)},
      {"long debug records overrun the data",
       [] {
         FileBuilder f;
         f.Header().List(2).List(3, 1);
         // Dropping the last word leaves the third debug record one word short.
         f.words().pop_back();
         return f.words();
       },
       DatabaseError("long", 3)},
  };
  for (const Case& c : kCases) {
    std::vector<uint32_t> words = c.make();
    ReadResult r = Read(reinterpret_cast<const char*>(words.data()), words.size() * 4);
    EXPECT_THAT(r.log, ElementsAre(c.message)) << c.what;
    EXPECT_EQ(r.short_count, 0) << c.what;
    EXPECT_EQ(r.long_count, 0) << c.what;
  }
}

TEST(AeTrainingDatabaseTest, AnyNonZeroDebugFlagMeansRecordsFollow) {
  FileBuilder file;
  // Flag 7 instead of 1 shows that only zero versus non-zero matters.
  file.Header().List(3, 7).List(1).Footer();
  ScopedLogCapture capture;
  AeTrainingDatabase db(file.data(), file.size());
  EXPECT_THAT(capture.lines(), ElementsAre());
  const AeExemplarList& list = db.list(kHdrShort);
  ASSERT_TRUE(list.HasDebug());
  ASSERT_EQ(list.debug().size(), 3u);
  EXPECT_STREQ(list.debug()[2].name, "example 2");
  // The active values come from i % 2 in FileBuilder::List.
  EXPECT_EQ(list.debug()[0].active, 0u);
  EXPECT_EQ(list.debug()[1].active, 1u);
  EXPECT_EQ(list.debug()[2].line_number_in_training_file, 12);
  EXPECT_EQ(list.debug()[2].source_example_orig_index, 102);
  // The records are copies, not pointers into the file.
  EXPECT_NE(static_cast<const void*>(list.debug().data()), file.data() + 20 + 3 * 80);
  EXPECT_EQ(db.list(kHdrLong).count(), 1);
  EXPECT_FALSE(db.list(kHdrLong).HasDebug());
}

TEST(AeTrainingDatabaseTest, TruncatedFilesNeverReadPastTheEnd) {
  FileBuilder file;
  file.Header().List(1, 1).List(2).Footer();
  // Every strict prefix, including ones cut in mid-word, must fail with exactly one line and never
  // touch the guard page.
  for (size_t size = 0; size < file.size(); ++size) {
    GuardedBytes bytes(file.data(), size);
    const ReadResult r = Read(bytes.data(), bytes.size());
    EXPECT_EQ(r.log.size(), 1u) << size;
    EXPECT_EQ(r.short_count, 0) << size;
    EXPECT_EQ(r.long_count, 0) << size;
  }
  // The whole file, ending exactly at the guard page, is accepted.
  GuardedBytes bytes(file.data(), file.size());
  const ReadResult r = Read(bytes.data(), bytes.size());
  EXPECT_THAT(r.log, ElementsAre());
  EXPECT_EQ(r.short_count, 1);
  EXPECT_EQ(r.long_count, 2);
}

TEST(AeTrainingDatabaseTest, TruncationMessages) {
  FileBuilder file;
  file.Header().List(1).List(2).Footer();
  struct Case {
    size_t size;
    std::string message;
  };
  // The header fills bytes 0 to 12, the short count and flag 12 to 20, its record 20 to 100, and
  // the long count and flag 100 to 108. So size 100 fails before the long count is read (reported
  // as 0), and size 104 fails after reading count 2.
  const Case kCases[] = {
      {0, "Corrupt file header or wrong file."},
      {11, "Corrupt file header or wrong file."},
      {12, DatabaseError("short", 0)},     // no count word
      {16, DatabaseError("short", 1)},     // count, no debug flag
      {20, DatabaseError("short", 1)},     // no room for the record
      {100, DatabaseError("long", 0)},
      {104, DatabaseError("long", 2)},
      {file.size() - 4, "Corrupt file footer or wrong file."},
      {file.size() - 1, "Corrupt file footer or wrong file."},
  };
  for (const Case& c : kCases) {
    GuardedBytes bytes(file.data(), c.size);
    EXPECT_THAT(Read(bytes.data(), bytes.size()).log, ElementsAre(c.message))
        << c.size;
  }
}

TEST(AeTrainingDatabaseDeathTest, MisalignedDataIsFatal) {
  FileBuilder file;
  file.Header().List(0).List(0).Footer();
  std::vector<char> shifted(file.size() + 1);
  std::memcpy(shifted.data() + 1, file.data(), file.size());
  const char* data = shifted.data() + 1;
  // Keeps the start off a 4-byte boundary whatever alignment the vector's storage happens to have.
  if ((reinterpret_cast<uintptr_t>(data) & 3) == 0) ++data;
  // Expects the process to die with the check text, the block name and the size 32 in the message.
  EXPECT_DEATH(AeTrainingDatabase(data, file.size(), "test.dat"),
               "Check failed: reinterpret_cast<uintptr_t>\\(data\\) & 3 == 0 "
               "ToC data 'test.dat' with size 32 starting at address .* is not "
               "32-bit aligned.");
}

TEST(AeTrainingDatabaseTest, FromExemplarsOwnsCopies) {
  std::vector<AeExemplar> short_exemplars = {Exemplar(-1.0f, 1), Exemplar(0.5f, 2)};
  std::vector<AeExemplar> long_exemplars = {Exemplar(0.0f, 3)};
  std::unique_ptr<AeTrainingDatabase> db =
      AeTrainingDatabase::FromExemplars(short_exemplars, long_exemplars);
  // Clearing a source vector after the call shows that the database holds its own copies.
  short_exemplars.clear();
  ASSERT_EQ(db->list(kHdrShort).count(), 2);
  ASSERT_EQ(db->list(kHdrLong).count(), 1);
  EXPECT_EQ(db->list(kHdrShort).model()[1].features.vector[0], 2);
  EXPECT_EQ(db->list(kHdrLong).model()[0].features.vector[0], 3);
}

TEST(AeExemplarListTest, SetAndClear) {
  AeExemplarList list;
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.model(), nullptr);
  AeExemplar* owned = new AeExemplar[2]{Exemplar(0.0f, 5), Exemplar(1.0f, 6)};
  list.Set(2, /*take_ownership_of_model=*/true, owned, nullptr);
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(list.model(), owned);
  // Replacing frees the owned array (checked by the sanitizer builds).
  const AeExemplar borrowed[1] = {Exemplar(2.0f, 7)};
  const AeExemplarDebugInfo debug[1] = {{"one", 1, 2, 3}};
  // This second Set first runs Clear, which frees the array owned from the first Set.
  list.Set(1, /*take_ownership_of_model=*/false, borrowed, debug);
  EXPECT_EQ(list.model(), borrowed);
  ASSERT_TRUE(list.HasDebug());
  EXPECT_STREQ(list.debug()[0].name, "one");
  list.Clear();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.model(), nullptr);
  EXPECT_FALSE(list.HasDebug());
}

TEST(AeTrainingDatabaseTest, EmbeddedFile) {
  const FileToc* toc = vexa_ae_training_data_create();
  ASSERT_NE(toc, nullptr);
  ASSERT_NE(toc[0].name, nullptr);
  EXPECT_STREQ(toc[0].name, "start_release.dat");
  // GetContents looks up the same entry by name, so its size must equal the first entry's.
  EXPECT_EQ(GetContents(toc, "start_release.dat").size(), toc[0].size);
  const std::string contents(toc[0].data, toc[0].size);
  EXPECT_EQ(contents.substr(0, 4), "VEXA");
  EXPECT_EQ(contents.substr(contents.size() - 4), "DONE");

  ScopedLogCapture capture;
  // On the first call, a failed parse of the embedded file would show up as a captured line.
  const AeTrainingDatabase* db = AeTrainingDatabase::GetStaticInstance();
  EXPECT_THAT(capture.lines(), ElementsAre());
  ASSERT_NE(db, nullptr);
  // A second call must return the same pointer.
  EXPECT_EQ(AeTrainingDatabase::GetStaticInstance(), db);
  // Whatever the file holds, the lists point into it and are sorted by
  // brightness.
  for (AeType mode : {kHdrShort, kHdrLong}) {
    const AeExemplarList& list = db->list(mode);
    for (int i = 1; i < list.count(); ++i) {
      EXPECT_LE(list.model()[i - 1].log_scene_brightness,
                list.model()[i].log_scene_brightness);
    }
    if (list.count() > 0) {
      // Both bounds show the exemplars are read in place within the embedded data, not copied.
      EXPECT_GE(reinterpret_cast<const char*>(list.model()), toc[0].data);
      EXPECT_LE(reinterpret_cast<const char*>(list.model() + list.count()),
                toc[0].data + toc[0].size);
    }
  }
}

}  // namespace
}  // namespace vexa
