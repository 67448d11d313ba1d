#include "base/rect.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/str_cat.h"

namespace vexa {

NormalizedRect NormalizedRect::MakeInvalid() {
  return NormalizedRect{0.0f, -1.0f, 0.0f, -1.0f};
}

bool NormalizedRect::IsEmpty() const { return x1 <= x0 || y1 <= y0; }

void NormalizedRect::CenterCrop(float width, float height) {
  x0 = x0 + ((x1 - x0) - width) * 0.5f;
  x1 = x0 + width;
  y0 = y0 + ((y1 - y0) - height) * 0.5f;
  y1 = y0 + height;
}

NormalizedRect NormalizedRect::RelativeTo(const NormalizedRect& base) const {
  const float bw = base.x1 - base.x0;
  const float bh = base.y1 - base.y0;
  return NormalizedRect{(x0 - base.x0) / bw, (x1 - base.x1) / bw + 1.0f,
                        (y0 - base.y0) / bh, (y1 - base.y1) / bh + 1.0f};
}

std::string Size::ToString() const { return absl::StrCat(width, "x", height); }

bool operator==(const Size& a, const Size& b) {
  return a.width == b.width && a.height == b.height;
}

bool operator!=(const Size& a, const Size& b) { return !(a == b); }

std::ostream& operator<<(std::ostream& stream, const Size& size) {
  return stream << size.ToString();
}

namespace {

// `v` rounded to nearest, halves away from zero, saturated to the int range
// first: an edge far past the frame (an area relative to a crop a hair
// wide) would otherwise wrap when narrowed and land on the other side. A
// NaN edge gives 0.
int RoundToPixelEdge(float v) {
  constexpr float kLowest = -2147483648.0f;  // -2^31
  constexpr float kHighest = 2147483520.0f;  // the largest float below 2^31
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::lroundf(std::clamp(v, kLowest, kHighest)));
}

}  // namespace

PixelRect PixelRect::FromNormalizedRect(const NormalizedRect& rect, Size size) {
  const float width = static_cast<float>(size.width);
  const float height = static_cast<float>(size.height);
  return PixelRect{RoundToPixelEdge(width * rect.x0), RoundToPixelEdge(width * rect.x1),
                   RoundToPixelEdge(height * rect.y0), RoundToPixelEdge(height * rect.y1)};
}

PixelRect PixelRect::FromNormalizedRect(const NormalizedRect& rect, int width,
                                        int height) {
  return FromNormalizedRect(rect, Size{width, height});
}

}  // namespace vexa
