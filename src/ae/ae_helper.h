// The auto-exposure driver: one run of the engine over one input.
//
// AeHelper meters the input once per mode (a short and a long metering
// map), lets the per-mode search (RunDualAe) find the ideal short, long and
// portrait TETs, and turns those into final TETs (exposure compensation,
// a clamp into the shot's TET range, the cap on the long/short ratio,
// highlight preservation, manual overrides), predicting how bright the
// final image will be. The shot's TET range is one of three: the device
// range; the device range cut down to a constant range; or, to re-expose a
// raw frame already captured, a range worked out from that frame's exposure
// and the permitted gains, whose lower end a safe underexposure may push
// further down.
//
//   AeHelper helper(config);
//   AeResults results;
//   if (helper.Run(input, params, TetRangeSpec::DeviceRange(), &results)) {
//     Use(results.mode_result[kHdrShort].final_tet,
//         results.mode_result[kHdrLong].final_tet);
//   }
//
// A helper is used by one thread at a time and is normally built per call;
// inside a run the two modes run as two tasks of the configured context.
#ifndef VEXA_AE_AE_HELPER_H_
#define VEXA_AE_AE_HELPER_H_

#include <string>

#include "ae/ae_input.h"
#include "ae/ae_types.h"
#include "ae/metering_map.h"
#include "ae/split_hdr_image.h"
#include "base/log_saver.h"

namespace vexa {

class AeHelper {
 public:
  // The smallest long/short ratio highlight preservation assumes.
  static constexpr float kMinHighlightPreservationRatio = 24.0f;

  // Copies `config`; a null training database means the embedded one.
  explicit AeHelper(const AeHelperConfig& config);

  AeHelper(const AeHelper&) = delete;
  AeHelper& operator=(const AeHelper&) = delete;

  // One run over `input` with the shot range chosen by `range_spec`. True
  // when `result` holds finished final TETs. False, after an ERROR line,
  // when the input has no split HDR image ("Invalid input", `result`
  // untouched), `result` is null, the search range is inverted or not a
  // valid range, the device and constant ranges do not overlap (`result`
  // then holds the ideal TETs and final TETs of 0), the maximum HDR ratio for
  // the shot is not a positive finite number (likewise), or, for
  // re-exposure, the options are not valid or the input is not a raw frame
  // (`result` untouched).
  bool Run(const AeInput& input, const AeHelperParams& ae_helper_params,
           const TetRangeSpec& range_spec, AeResults* result);

  // Starts from a reset `result`, meters for both modes and searches within
  // `search_tet_range`. False, after an ERROR line, for a null `result`
  // ("No place to store results.") and for a search range that is inverted
  // ("Search TET range [%f..%f] is inverted.") or otherwise not valid (a
  // bound that is not positive or not a number), which would let the search
  // answer with a TET of 0 or NaN.
  bool ComputeInitialAeResult(const AeInput& input,
                              const AeHelperParams& ae_helper_params,
                              const TetRange& search_tet_range,
                              AeResults* result);

  // Turns the ideal TETs of `result` into final TETs within
  // `shot_tet_range`; `preserve_highlights_tet` > 0 caps the short TET (see
  // Run). Exposure compensation warns to `log_saver`, everything else to the
  // configured saver. Returns false, leaving the final TETs at 0, only when
  // the maximum HDR ratio for the shot is not a positive finite number.
  bool FinalizeAeImpl(const AeInput& input,
                      const AeHelperParams& ae_helper_params,
                      const TetRange& shot_tet_range,
                      float preserve_highlights_tet, LogSaver* log_saver,
                      AeResults* result);

  // Re-exposure: stores the safe underexposure of the input's raw frame in
  // `result` (1 when `safe_underexposure_allowed` is false or no
  // underexposure is wanted) and lowers `*shot_min_tet` by the allowed
  // underexposure, not below the device minimum. The raw frame's gain map
  // must not be empty (fatal check).
  void ApplyUnderexposure(const AeInput& input, bool safe_underexposure_allowed,
                          float* shot_min_tet, AeResults* result) const;

  // The brightness (0..255) of the long-metered image at `long_tet`, as the
  // flash decision measures it.
  float ComputePredictedImageBrightness(const SplitHdrImage& split_hdr_image,
                                        float long_tet,
                                        float log_scene_brightness_from_long_ae,
                                        float high_frequency_str) const;

 private:
  void Trace(const std::string& line) const;

  AeHelperConfig config_;
  // The metering maps of the last run.
  MeteringMap metering_map_short_;
  MeteringMap metering_map_long_;
};

}  // namespace vexa

#endif  // VEXA_AE_AE_HELPER_H_
