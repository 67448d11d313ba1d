// The exported service factories are defined in their own units of this
// directory; this unit keeps the shared library non-empty until they arrive.
namespace vexa {
namespace {
[[maybe_unused]] const int kLibraryMarker = 1;
}  // namespace
}  // namespace vexa
