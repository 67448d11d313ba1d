/*
 * Builds guarded Halide buffers for kernel tests and swaps the runtime's allocation and
 * parallel-loop hooks for recording versions. GuardedBuffer derives x, y and c strides from a
 * BufferLayout and places the samples so the highest byte is the last byte of a page-rounded
 * PageEndMemory block. Every other byte of that block holds kCanaryByte, and a per-byte sample map
 * built once in the constructor drives FillRandom, CanariesIntact and Untouched. The runtime calls
 * the hooks as plain static functions, so their counters live in two process-wide HookState
 * objects behind a mutex. A second live instance of a hook class resets those counters and saves
 * the first instance's function as the one to restore.
 */
#include "halide/kernel_test_util.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/logging.h"
#include "base/page_end_memory_for_test.h"

namespace vexa {
namespace testing {

// Stride, padding, flip and planar appear only when set, so a 17x9x3 layout at the origin with
// x_stride 4 prints "17x9x3 at (0, 0, 0) x_stride 4".
std::string ToString(const BufferLayout& l) {
  std::ostringstream out;
  out << l.width << "x" << l.height << "x" << l.channels << " at (" << l.x_min << ", "
      << l.y_min << ", " << l.c_min << ")";
  if (l.x_stride != 0) out << " x_stride " << l.x_stride;
  if (l.row_padding != 0) out << " row_padding " << l.row_padding;
  if (l.flip_rows) out << " flipped";
  if (l.planar) out << " planar";
  return out.str();
}

// The element size rounds the type's bits up to whole bytes: 8 bits give 1, 16 give 2, 32 give 4.
// Get and Set handle only 1, 2 and 4.
GuardedBuffer::GuardedBuffer(halide_type_t type, const BufferLayout& layout)
    : layout_(layout), bytes_((type.bits + 7) / 8) {
  CHECK_GE(layout.width, 0);
  CHECK_GE(layout.height, 0);
  CHECK_GE(layout.channels, 0);
  // With no explicit stride, interleaved pixels step over all their channels, and a planar layout
  // steps by one element.
  const int64_t x_stride =
      layout.x_stride != 0 ? layout.x_stride : (layout.planar ? 1 : layout.channels);
  // The row stride is counted in elements, not bytes. Width 17 with x stride 4 and no padding
  // gives 68.
  const int64_t row = layout.width * x_stride + layout.row_padding;
  const int64_t plane = row * layout.height;
  // Planar channels are a whole plane apart. Interleaved channels sit next to each other inside a
  // pixel.
  const int64_t c_stride = layout.planar ? plane : 1;
  // A flipped layout puts row y_min highest in memory and walks down. That makes lo negative, and
  // host is shifted to account for it.
  const int64_t y_stride = layout.flip_rows ? -row : row;
  // halide_dimension_t holds 32-bit strides, so a layout whose plane exceeds the int32 range
  // cannot be described.
  dims_[0] = {layout.x_min, layout.width, static_cast<int32_t>(x_stride), 0};
  dims_[1] = {layout.y_min, layout.height, static_cast<int32_t>(y_stride), 0};
  dims_[2] = {layout.c_min, layout.channels, static_cast<int32_t>(c_stride), 0};

  // Element offsets of the lowest and highest sample relative to the sample
  // at the mins.
  int64_t lo = 0, hi = 0;
  // Any zero extent makes the buffer empty. It then has no sample bytes, lo and hi stay 0, and the
  // loops below do nothing.
  const bool empty = layout.width == 0 || layout.height == 0 || layout.channels == 0;
  for (const halide_dimension_t& d : dims_) {
    if (empty) break;
    // Each dimension adds (extent - 1) * stride to one side. For 17x9x3 interleaved with x stride
    // 4: 16*4 + 8*68 + 2*1 = 610 = hi, so 611 elements.
    const int64_t span = static_cast<int64_t>(d.extent - 1) * d.stride;
    if (span < 0) lo += span; else hi += span;
  }
  const size_t sample_bytes = empty ? 0 : static_cast<size_t>(hi - lo + 1) * bytes_;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // At least 64 canary bytes in front of the samples.
  const size_t data_bytes = (sample_bytes + 64 + page - 1) / page * page;
  memory_ = std::make_unique<PageEndMemory>(data_bytes);
  mapping_ = memory_->data();
  // The samples end exactly where the mapping ends, so the highest sample byte is the last byte
  // before the guard.
  uint8_t* guard = mapping_ + data_bytes;
  std::memset(mapping_, kCanaryByte, data_bytes);
  lowest_ = guard - sample_bytes;

  buffer_ = halide_buffer_t();
  // host must point at the sample at the mins. Subtracting lo (zero or negative) moves it up from
  // the lowest byte when a stride is negative.
  buffer_.host = lowest_ - lo * bytes_;
  buffer_.type = type;
  buffer_.dimensions = 3;
  buffer_.dim = dims_;

  // Each byte of the span is marked once. A layout whose samples share bytes aborts, for example
  // interleaved 3 channels with x_stride 1, where (1, y, 0) and (0, y, 1) coincide.
  is_sample_.assign(sample_bytes, false);
  if (!empty) {
    for (int c = 0; c < layout.channels; ++c) {
      for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x) {
          // SampleAddress takes absolute coordinates, hence the mins are added back.
          const size_t at = SampleAddress(x + layout.x_min, y + layout.y_min, c + layout.c_min) -
                            lowest_;
          for (int b = 0; b < bytes_; ++b) {
            CHECK(!is_sample_[at + b]) << "overlapping samples in test layout";
            is_sample_[at + b] = true;
          }
        }
      }
    }
  }
}

GuardedBuffer::~GuardedBuffer() = default;

// Out-of-range coordinates abort the test rather than read or write outside the samples.
uint8_t* GuardedBuffer::SampleAddress(int x, int y, int c) const {
  CHECK(x >= dims_[0].min && x < dims_[0].min + dims_[0].extent) << "x " << x;
  CHECK(y >= dims_[1].min && y < dims_[1].min + dims_[1].extent) << "y " << y;
  CHECK(c >= dims_[2].min && c < dims_[2].min + dims_[2].extent) << "c " << c;
  // The offset is computed in elements in 64 bits from the mins, then scaled to bytes.
  const int64_t offset = static_cast<int64_t>(x - dims_[0].min) * dims_[0].stride +
                         static_cast<int64_t>(y - dims_[1].min) * dims_[1].stride +
                         static_cast<int64_t>(c - dims_[2].min) * dims_[2].stride;
  return static_cast<uint8_t*>(buffer_.host) + offset * bytes_;
}

// memcpy reads 2- and 4-byte samples without aliasing through a differently typed pointer.
uint32_t GuardedBuffer::Get(int x, int y, int c) const {
  const uint8_t* p = SampleAddress(x, y, c);
  switch (bytes_) {
    case 1: return *p;
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    default: { uint32_t v; std::memcpy(&v, p, 4); return v; }
  }
}

// The value is truncated to the element width, so Set(…, 0x1234) on 8-bit samples stores 0x34.
void GuardedBuffer::Set(int x, int y, int c, uint32_t value) {
  uint8_t* p = SampleAddress(x, y, c);
  switch (bytes_) {
    case 1: *p = static_cast<uint8_t>(value); break;
    case 2: { uint16_t v = static_cast<uint16_t>(value); std::memcpy(p, &v, 2); break; }
    default: std::memcpy(p, &value, 4); break;
  }
}

// Each sample byte takes the low byte of its own draw, in address order. The same seed and layout
// therefore give the same contents, and padding keeps its canaries.
void GuardedBuffer::FillRandom(std::mt19937& rng) {
  for (size_t i = 0; i < is_sample_.size(); ++i) {
    if (is_sample_[i]) lowest_[i] = static_cast<uint8_t>(rng());
  }
}

// Walks absolute coordinates through Set, so every sample holds `value` truncated to the element
// width.
void GuardedBuffer::Fill(uint32_t value) {
  const BufferLayout& l = layout_;
  for (int c = l.c_min; c < l.c_min + l.channels; ++c)
    for (int y = l.y_min; y < l.y_min + l.height; ++y)
      for (int x = l.x_min; x < l.x_min + l.width; ++x) Set(x, y, c, value);
}

// Checks two regions: everything in front of lowest_, and the non-sample bytes between lowest_ and
// the end of the mapping.
bool GuardedBuffer::CanariesIntact() const {
  for (uint8_t* p = mapping_; p < lowest_; ++p) {
    if (*p != kCanaryByte) return false;
  }
  for (size_t i = 0; i < is_sample_.size(); ++i) {
    if (!is_sample_[i] && lowest_[i] != kCanaryByte) return false;
  }
  return true;
}

// A buffer that was filled after construction is never untouched. A kernel that writes exactly
// kCanaryByte into a sample goes unnoticed.
bool GuardedBuffer::Untouched() const {
  for (size_t i = 0; i < is_sample_.size(); ++i) {
    if (lowest_[i] != kCanaryByte) return false;
  }
  return CanariesIntact();
}

namespace {

// One type serves both hooks. The malloc hook uses the counters, sizes and old_malloc/old_free,
// and the loop hook uses loops and old_par_for.
struct HookState {
  std::mutex mu;
  const void* expected_user_context = nullptr;
  bool user_context_ok = true;
  int mallocs = 0;
  int frees = 0;
  // -1 means no allocation is made to fail.
  int fail_from = -1;
  std::vector<size_t> sizes;
  std::vector<std::pair<int, int>> loops;
  halide_malloc_t old_malloc = nullptr;
  halide_free_t old_free = nullptr;
  halide_do_par_for_t old_par_for = nullptr;
};

// Allocated once and never deleted, so the state outlives static destruction and is shared by
// every hook instance.
HookState& MallocState() {
  static HookState* state = new HookState;
  return *state;
}

HookState& ParForState() {
  static HookState* state = new HookState;
  return *state;
}

}  // namespace

ScopedMallocHook::ScopedMallocHook(const void* expected_user_context) {
  HookState& s = MallocState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.expected_user_context = expected_user_context;
  s.user_context_ok = true;
  s.mallocs = s.frees = 0;
  s.fail_from = -1;
  s.sizes.clear();
  // The setter returns the previously installed function, which the destructor puts back.
  s.old_malloc = halide_set_custom_malloc(&ScopedMallocHook::Malloc);
  s.old_free = halide_set_custom_free(&ScopedMallocHook::Free);
}

// Restores the hooks without touching the counters.
ScopedMallocHook::~ScopedMallocHook() {
  HookState& s = MallocState();
  halide_set_custom_malloc(s.old_malloc);
  halide_set_custom_free(s.old_free);
}

void ScopedMallocHook::FailFrom(int n) {
  std::lock_guard<std::mutex> lock(MallocState().mu);
  MallocState().fail_from = n;
}

int ScopedMallocHook::mallocs() const {
  std::lock_guard<std::mutex> lock(MallocState().mu);
  return MallocState().mallocs;
}

int ScopedMallocHook::frees() const {
  std::lock_guard<std::mutex> lock(MallocState().mu);
  return MallocState().frees;
}

std::vector<size_t> ScopedMallocHook::sizes() const {
  std::lock_guard<std::mutex> lock(MallocState().mu);
  return MallocState().sizes;
}

bool ScopedMallocHook::user_context_ok() const {
  std::lock_guard<std::mutex> lock(MallocState().mu);
  return MallocState().user_context_ok;
}

void* ScopedMallocHook::Malloc(void* user_context, size_t bytes) {
  HookState& s = MallocState();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (user_context != s.expected_user_context) s.user_context_ok = false;
    // n is the zero-based index of this allocation. FailFrom(2) lets allocations 0 and 1 through.
    const int n = s.mallocs++;
    s.sizes.push_back(bytes);
    // A failed allocation is still counted and its size recorded. The default allocator is then
    // skipped, and the mutex is released before it runs otherwise.
    if (s.fail_from >= 0 && n >= s.fail_from) return nullptr;
  }
  return halide_default_malloc(user_context, bytes);
}

void ScopedMallocHook::Free(void* user_context, void* ptr) {
  HookState& s = MallocState();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (user_context != s.expected_user_context) s.user_context_ok = false;
    // Only non-null frees are counted, so mallocs() == frees() compares real blocks. The null
    // pointer is still passed on.
    if (ptr != nullptr) ++s.frees;
  }
  halide_default_free(user_context, ptr);
}

ScopedParForHook::ScopedParForHook(const void* expected_user_context) {
  HookState& s = ParForState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.expected_user_context = expected_user_context;
  s.user_context_ok = true;
  s.loops.clear();
  s.old_par_for = halide_set_custom_do_par_for(&ScopedParForHook::DoParFor);
}

ScopedParForHook::~ScopedParForHook() {
  halide_set_custom_do_par_for(ParForState().old_par_for);
}

std::vector<std::pair<int, int>> ScopedParForHook::loops() const {
  std::lock_guard<std::mutex> lock(ParForState().mu);
  return ParForState().loops;
}

bool ScopedParForHook::user_context_ok() const {
  std::lock_guard<std::mutex> lock(ParForState().mu);
  return ParForState().user_context_ok;
}

// Runs every task serially on the calling thread, from the highest index down. With min 2 and size
// 3 the order is 4, 3, 2.
int ScopedParForHook::DoParFor(void* user_context, halide_task_t task, int min, int size,
                               uint8_t* closure) {
  HookState& s = ParForState();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (user_context != s.expected_user_context) s.user_context_ok = false;
    s.loops.emplace_back(min, size);
  }
  int result = 0;
  for (int i = min + size - 1; i >= min; --i) {
    const int r = task(user_context, i, closure);
    // Later tasks still run after a failure. Since the indices descend, the code returned is that
    // of the lowest failing index.
    if (r != 0) result = r;
  }
  return result;
}

}  // namespace testing
}  // namespace vexa
