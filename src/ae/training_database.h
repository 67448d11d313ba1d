// The auto-exposure training database: the exemplars of both exposure modes.
//
// The library carries one training file, "start_release.dat", as an
// embedded file; the process-wide database reads it once, in place (the
// exemplar records are used where they lie in the library's read-only data,
// never copied):
//
//   const AeTrainingDatabase* db = AeTrainingDatabase::GetStaticInstance();
//   const AeExemplarList& list = db->list(kHdrShort);
//   for (int i = 0; i < list.count(); ++i) Use(list.model()[i]);
//
// File format (little-endian 32-bit words, 4-byte aligned records):
//   "VEXA", fingerprint, AE type count (2),
//   for kHdrShort then kHdrLong: count (at most 32768), has_debug_info,
//     count AeExemplar records, then count AeExemplarDebugInfo records when
//     has_debug_info is non-zero,
//   "DONE".
// Each list is sorted by log_scene_brightness (the search relies on it; the
// reader does not check it).
//
// A file that cannot be read is reported with one ERROR line and leaves both
// lists empty; the engine then uses its default target.
#ifndef VEXA_AE_TRAINING_DATABASE_H_
#define VEXA_AE_TRAINING_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ae/ae_types.h"
#include "ae/exemplar.h"

namespace vexa {

// Most exemplars one list of a training file may hold.
constexpr uint32_t kMaxTaggedExampleCount = 32768;

// The exemplars of one mode: `count()` consecutive records at `model()`,
// with one debug record per exemplar or none.
class AeExemplarList {
 public:
  AeExemplarList() = default;
  ~AeExemplarList() { Clear(); }
  AeExemplarList(const AeExemplarList&) = delete;
  AeExemplarList& operator=(const AeExemplarList&) = delete;

  // Replaces the list by `count` exemplars at `model` (a negative count is a
  // fatal check). With `take_ownership_of_model` the list owns the array
  // (allocated with new[]) and frees it on Clear(); otherwise `model` must
  // outlive the list. When `debug` is not null, `count` records are copied
  // from it.
  void Set(int count, bool take_ownership_of_model, const AeExemplar* model,
           const AeExemplarDebugInfo* debug);

  // Empties the list, freeing an owned exemplar array.
  void Clear();

  int count() const { return count_; }
  const AeExemplar* model() const { return model_; }
  const std::vector<AeExemplarDebugInfo>& debug() const { return debug_; }
  bool HasDebug() const { return !debug_.empty(); }

 private:
  int count_ = 0;
  const AeExemplar* model_ = nullptr;
  std::vector<AeExemplarDebugInfo> debug_;
  bool model_owned_ = false;
};

class AeTrainingDatabase {
 public:
  // Reads the embedded training file (the first entry of
  // vexa_ae_training_data_create()).
  AeTrainingDatabase();

  // Reads a training file held in memory, in place: `data` must stay valid
  // and unchanged for the life of the database, and start on a 4-byte
  // boundary (a misaligned start is a fatal check naming `name`). The reader
  // never reads outside [data, data + size).
  AeTrainingDatabase(const char* data, size_t size,
                     const char* name = "<memory>");

  // A database that owns copies of the given exemplars (for tests and
  // tools); each list should be sorted by log_scene_brightness. No debug
  // records; fingerprint 0.
  static std::unique_ptr<AeTrainingDatabase> FromExemplars(
      const std::vector<AeExemplar>& short_exemplars,
      const std::vector<AeExemplar>& long_exemplars);

  AeTrainingDatabase(const AeTrainingDatabase&) = delete;
  AeTrainingDatabase& operator=(const AeTrainingDatabase&) = delete;

  // The process-wide database of the embedded file, created on the first
  // call (concurrent first callers wait for it) and never destroyed.
  static const AeTrainingDatabase* GetStaticInstance();

  // The exemplars of `mode` (kHdrShort or kHdrLong).
  const AeExemplarList& list(AeType mode) const { return lists_[mode]; }
  // The identifier word of the file header; nothing checks it.
  uint32_t fingerprint() const { return fingerprint_; }

 private:
  struct EmptyTag {};
  explicit AeTrainingDatabase(EmptyTag) {}

  // Fills the lists from a training file; on failure logs one ERROR line
  // and leaves both lists empty.
  void Read(const char* data, size_t size, const char* name);

  AeExemplarList lists_[kAeTypeCount];
  uint32_t fingerprint_ = 0;
};

}  // namespace vexa

#endif  // VEXA_AE_TRAINING_DATABASE_H_
