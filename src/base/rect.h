// Rectangles in frame-relative units and in pixels, weighted metering areas
// and image sizes.
//
// Edges are x0, x1, y0, y1 with exclusive upper edges. All arithmetic is in
// single precision; nothing clamps, so areas may reach past the frame.
//
// Usage:
//   NormalizedRect area{0.25f, 0.75f, 0.25f, 0.75f};
//   PixelRect pixels = PixelRect::FromNormalizedRect(area.RelativeTo(crop),
//                                                    Size{640, 480});
#ifndef VEXA_BASE_RECT_H_
#define VEXA_BASE_RECT_H_

#include <ostream>
#include <string>

namespace vexa {

// A rectangle as fractions of the frame: 0 is the left (top) border, 1 the
// right (bottom) border. Values outside 0 .. 1 are allowed.
struct NormalizedRect {
  float x0 = 0.0f;
  float x1 = 0.0f;
  float y0 = 0.0f;
  float y1 = 0.0f;

  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }

  // The rectangle 0, -1, 0, -1, which is empty.
  static NormalizedRect MakeInvalid();

  // True when x1 <= x0 or y1 <= y0. A rectangle holding a NaN edge does not
  // count as empty.
  bool IsEmpty() const;

  // Resizes the rectangle in place to `width` by `height` about its current
  // centre. Larger sizes grow it; nothing is clamped.
  void CenterCrop(float width, float height);

  // This rectangle in the coordinates of `base`, so that `base` maps to
  // 0, 1, 0, 1. x1 and y1 are worked out from their distance to base.x1 and
  // base.y1, so an edge lying on the base's far edge comes out as exactly 1
  // despite rounding. An empty base gives infinite or NaN edges.
  NormalizedRect RelativeTo(const NormalizedRect& base) const;
};

// An image size in pixels.
struct Size {
  int width = 0;
  int height = 0;

  // "<width>x<height>", for example "640x480".
  std::string ToString() const;
};

bool operator==(const Size& a, const Size& b);
bool operator!=(const Size& a, const Size& b);
// Writes ToString().
std::ostream& operator<<(std::ostream& stream, const Size& size);

// A rectangle in pixels.
struct PixelRect {
  int x0 = 0;
  int x1 = 0;
  int y0 = 0;
  int y1 = 0;

  // Each edge is the frame dimension times the fraction, in single
  // precision, rounded to nearest with halves away from zero. Not clamped to
  // the frame; an edge beyond the int range saturates to its nearest end
  // (never wraps), and a NaN edge gives 0.
  static PixelRect FromNormalizedRect(const NormalizedRect& rect, Size size);
  static PixelRect FromNormalizedRect(const NormalizedRect& rect, int width,
                                      int height);
};

// A metering area: areas with a positive weight add it to the metering
// cells they cover.
struct WeightedNormalizedRect {
  NormalizedRect rect;
  float weight = 0.0f;
};

}  // namespace vexa

#endif  // VEXA_BASE_RECT_H_
