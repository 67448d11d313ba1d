// Training exemplars of the auto-exposure engine and their comparison.
//
// An exemplar is one training frame: its 28 features, its log scene
// brightness and clipped fraction, whether it had faces, and the brightness
// (and, in the long list, the portrait gain) it asks for. The per-mode search
// describes the current frame as an exemplar too and scores it against the
// training exemplars near its brightness:
//
//   float score = CompareAeHistograms(frame, training, kHdrShort);  // 0..40
//
// AeExemplar and AeExemplarDebugInfo have exactly the layout of the records
// of the training file, because the database uses the file's records in
// place (see training_database.h).
#ifndef VEXA_AE_EXEMPLAR_H_
#define VEXA_AE_EXEMPLAR_H_

#include <cstddef>
#include <cstdint>

#include "ae/ae_types.h"
#include "ae/features.h"

namespace vexa {

// One training example (80 bytes, little-endian in the file).
struct AeExemplar {
  // The 8-bit brightness (0..255) this example asks for; 0 or less: none,
  // the example only carries a portrait gain.
  float avg_ldr_value;
  float log_scene_brightness;
  // The log-domain shift the features are relative to.
  float histogram_shift;
  // Fraction of clipped pixels, 0..1.
  float fraction_pixels_clipped;
  // 1 when the frame had faces, else 0.
  uint32_t has_faces;
  // Portrait TET gain; 0 or less: none.
  float portrait_tet_gain;
  AeFeatures features;

  // A 32-bit hash of the features: the exclusive or of every feature,
  // sign-extended and shifted left by (5 i) mod 16 bits. All-zero features
  // give 0.
  uint32_t GetFingerprint() const;

  // How much the blurred image's histogram (features 20..27) departs from
  // the brightest-channel histogram (features 0..11, resampled at eight
  // points): the mean absolute difference divided by 32767. 0 when they
  // agree.
  float ComputeHighFrequencyStr() const;
};
static_assert(sizeof(AeExemplar) == 80, "AeExemplar is a file record");
static_assert(offsetof(AeExemplar, has_faces) == 16, "AeExemplar file layout");
static_assert(offsetof(AeExemplar, features) == 24, "AeExemplar file layout");

// Optional description of one exemplar (140 bytes in the file).
struct AeExemplarDebugInfo {
  char name[128];
  // 0: the exemplar is left out of matching.
  uint32_t active;
  int32_t line_number_in_training_file;
  int32_t source_example_orig_index;
};
static_assert(sizeof(AeExemplarDebugInfo) == 140,
              "AeExemplarDebugInfo is a file record");

// The similarity of `a` and `b` for mode `type` (kHdrShort or kHdrLong; any
// other value is a fatal check): 0 for no match, up to 40 for identical
// exemplars; symmetric in a and b. Scenes more than 2.5 (short) or 2.0 (long)
// apart in log scene brightness score 0, and so do long-mode exemplars that
// differ in has_faces; clipping removes the brightest features from the
// comparison, and the short mode compares the histograms after aligning them
// at a feature near the bright end.
float CompareAeHistograms(const AeExemplar& a, const AeExemplar& b, AeType type);

namespace exemplar_internal {

// The per-feature weights of the two comparisons, built once per process.
struct AeBinWeights {
  uint16_t short_weights[kAeFeatureCount];
  uint16_t long_weights[kAeFeatureCount];
  // 1 / the sum of each table.
  float short_weights_sum_inv;
  float long_weights_sum_inv;
};
const AeBinWeights& GetAeBinWeights();

}  // namespace exemplar_internal
}  // namespace vexa

#endif  // VEXA_AE_EXEMPLAR_H_
