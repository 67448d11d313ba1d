/*
 * Turns an in-memory training file into one exemplar list per AE mode. It reads the file through a
 * bounds-checked cursor and points each list at its records where they lie rather than copying
 * them. Read walks the header, then each mode's count, debug flag, exemplar block and optional
 * debug block, then the footer. Any short or inconsistent piece logs one ERROR line and clears
 * both lists. An AeExemplarList either borrows such a pointer or owns an array built by
 * FromExemplars, and frees the owned array on Clear. GetStaticInstance builds one database from
 * the embedded file on first use.
 */
#include "ae/training_database.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/str_format.h"
#include "base/file_toc.h"
#include "base/logging.h"
#include "vexa_ae_training_data.h"

namespace vexa {
namespace {

// Compared byte for byte against the first and last four bytes of the file, so they match the
// file's text whatever the host byte order.
constexpr char kHeaderCode[4] = {'V', 'E', 'X', 'A'};
constexpr char kFooterCode[4] = {'D', 'O', 'N', 'E'};
constexpr uint32_t kExpectedAeTypeCount = kAeTypeCount;

// Exemplar records are used through typed pointers into the file, so their stored little-endian
// layout must be the host's own.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "training files are little-endian and read in place");

// A cursor over [pos, end) that never reads past end.
class Reader {
 public:
  // left_ counts the bytes still readable; both read methods compare against it before touching
  // memory.
  Reader(const char* data, size_t size) : pos_(data), left_(size) {}

  size_t left() const { return left_; }
  const char* pos() const { return pos_; }

  // memcpy reads the word without relying on the alignment of pos_. On failure nothing is consumed
  // and *word keeps its earlier value, which LogDatabaseError then reports.
  bool ReadWord(uint32_t* word) {
    if (left_ < sizeof(*word)) return false;
    std::memcpy(word, pos_, sizeof(*word));
    Skip(sizeof(*word));
    return true;
  }
  bool ReadCode(const char (&code)[4]) {
    if (left_ < 4 || std::memcmp(pos_, code, 4) != 0) return false;
    Skip(4);
    return true;
  }
  // Does no bounds check of its own. Every caller first passes a read or compares the size against
  // left(), so left_ cannot wrap below zero.
  void Skip(size_t bytes) {
    pos_ += bytes;
    left_ -= bytes;
  }

 private:
  const char* pos_;
  size_t left_;
};

// count is whatever was read before the failure, so it is 0 when the count word itself was
// missing.
void LogDatabaseError(AeType mode, uint32_t count) {
  LOG(ERROR) << vexa::StrFormat(
      "ERROR: AeTrainingDatabase initialization failed. FileToc containing "
      "AeTrainingDatabase data is either corrupt or out of date. Data for AE "
      "mode %s claims to have %d tagged training examples.",
      ToText(mode), count);
}

}  // namespace

void AeExemplarList::Set(int count, bool take_ownership_of_model,
                         const AeExemplar* model,
                         const AeExemplarDebugInfo* debug) {
  CHECK_GE(count, 0);
  // Clear runs first so that an array owned from an earlier Set is freed before its pointer is
  // overwritten.
  Clear();
  count_ = count;
  model_ = model;
  model_owned_ = take_ownership_of_model;
  if (debug != nullptr) {
    // With count 0 the vector stays empty, so HasDebug() is false even when the file flagged debug
    // records.
    debug_.resize(count);
    // The records may lie at any 4-byte boundary of the file.
    std::memcpy(debug_.data(), debug, sizeof(AeExemplarDebugInfo) * count);
  }
}

void AeExemplarList::Clear() {
  count_ = 0;
  // Only arrays handed over with take_ownership_of_model are deleted; borrowed ones point into
  // memory the list does not own.
  if (model_owned_) delete[] model_;
  model_ = nullptr;
  model_owned_ = false;
  debug_.clear();
}

AeTrainingDatabase::AeTrainingDatabase() {
  // The CHECK stops the process when nothing is embedded, before Read could see a null pointer.
  const FileToc* toc = vexa_ae_training_data_create();
  CHECK(toc != nullptr && toc->name != nullptr)
      << "the AE training file is not embedded";
  Read(toc->data, toc->size, toc->name);
}

AeTrainingDatabase::AeTrainingDatabase(const char* data, size_t size,
                                       const char* name) {
  Read(data, size, name);
}

std::unique_ptr<AeTrainingDatabase> AeTrainingDatabase::FromExemplars(
    const std::vector<AeExemplar>& short_exemplars,
    const std::vector<AeExemplar>& long_exemplars) {
  // The EmptyTag constructor skips Read, so both lists start empty and fingerprint_ stays 0.
  std::unique_ptr<AeTrainingDatabase> db(new AeTrainingDatabase(EmptyTag()));
  const std::vector<AeExemplar>* sources[kAeTypeCount] = {&short_exemplars,
                                                          &long_exemplars};
  for (int mode = 0; mode < kAeTypeCount; ++mode) {
    const std::vector<AeExemplar>& source = *sources[mode];
    // Each list takes ownership of its own new[] copy, so the caller's vectors may change or be
    // destroyed afterwards.
    AeExemplar* model = new AeExemplar[source.size()];
    std::copy(source.begin(), source.end(), model);
    db->lists_[mode].Set(static_cast<int>(source.size()),
                         /*take_ownership_of_model=*/true, model, nullptr);
  }
  return db;
}

const AeTrainingDatabase* AeTrainingDatabase::GetStaticInstance() {
  // The function-local static is initialized once even under concurrent first calls and is never
  // deleted, so the pointer stays valid until exit.
  static const AeTrainingDatabase* const instance = new AeTrainingDatabase();
  return instance;
}

void AeTrainingDatabase::Read(const char* data, size_t size, const char* name) {
  // Typed record pointers into data are formed below, so the start must lie on a 4-byte boundary;
  // the message names the block, its size and its address.
  if ((reinterpret_cast<uintptr_t>(data) & 3) != 0) {
    logging_internal::LogMessage(__FILE__, __LINE__,
                                 "reinterpret_cast<uintptr_t>(data) & 3 == 0")
            .stream()
        << "ToC data '" << name << "' with size " << size
        << " starting at address " << static_cast<const void*>(data)
        << " is not 32-bit aligned.";
  }

  // Any failure below empties both lists, including one already set.
  auto fail = [this] {
    for (AeExemplarList& list : lists_) list.Clear();
  };

  Reader reader(data, size);
  uint32_t type_count = 0;
  // A block too short for the three header words is as wrong as a wrong
  // code.
  if (!reader.ReadCode(kHeaderCode) || !reader.ReadWord(&fingerprint_) ||
      !reader.ReadWord(&type_count)) {
    LOG(ERROR) << "Corrupt file header or wrong file.";
    return fail();
  }
  // The file must hold exactly one list per AE type, read in the order kHdrShort then kHdrLong.
  if (type_count != kExpectedAeTypeCount) {
    LOG(ERROR) << vexa::StrFormat(
        "Wrong # of AE training instances (%d; expected %d).", type_count,
        kExpectedAeTypeCount);
    return fail();
  }

  for (int m = 0; m < kAeTypeCount; ++m) {
    const AeType mode = static_cast<AeType>(m);
    uint32_t count = 0;
    uint32_t has_debug_info = 0;
    if (!reader.ReadWord(&count) || !reader.ReadWord(&has_debug_info)) {
      LogDatabaseError(mode, count);
      return fail();
    }
    // count <= 32768 keeps the products far from overflow.
    if (count > kMaxTaggedExampleCount ||
        size_t{count} * sizeof(AeExemplar) > reader.left()) {
      LogDatabaseError(mode, count);
      return fail();
    }
    // The bound check above ensures that count records fit in what is left. For example, count 3
    // needs 240 bytes when an AeExemplar is 80 bytes.
    const AeExemplar* model = reinterpret_cast<const AeExemplar*>(reader.pos());
    reader.Skip(size_t{count} * sizeof(AeExemplar));
    const AeExemplarDebugInfo* debug = nullptr;
    // Any non-zero flag means debug records follow, not only 1.
    if (has_debug_info != 0) {
      if (size_t{count} * sizeof(AeExemplarDebugInfo) > reader.left()) {
        LogDatabaseError(mode, count);
        return fail();
      }
      debug = reinterpret_cast<const AeExemplarDebugInfo*>(reader.pos());
      reader.Skip(size_t{count} * sizeof(AeExemplarDebugInfo));
    }
    // The list borrows model, so the file must outlive it, but it copies the debug records.
    lists_[mode].Set(static_cast<int>(count), /*take_ownership_of_model=*/false,
                     model, debug);
  }

  // A footer that is short or differs from the code fails the whole file, even after both lists
  // were set.
  if (!reader.ReadCode(kFooterCode)) {
    LOG(ERROR) << "Corrupt file footer or wrong file.";
    return fail();
  }
}

}  // namespace vexa
