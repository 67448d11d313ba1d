/*
 * Checks a vertex array description, then creates the GL object and records one attribute pointer
 * per binding inside a VertexArrayGuard. BrokenRule tests every rule first, so a rejected
 * description makes no GL call. A lookup that still fails later, such as an explicit binding that
 * names an attribute with no format, deletes the half-built object through Reset. Moves hand the
 * name over and zero the source. Reset calls glDeleteVertexArrays only when MayDeleteGlNames()
 * returns true.
 */
#include "gpu/gles/vertex_array.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "gpu/gles/current_context.h"
#include "gpu/gles/state_guard.h"

namespace vexa {
namespace gles {
namespace {

// Collects each item's key, sorts the keys and reports whether two neighbours are equal; keys {2,
// 0, 2} sort to {0, 2, 2}, which is a duplicate. An empty span gives false.
template <typename T, typename KeyFn>
bool HasDuplicateKeys(absl::Span<const T> items, KeyFn key) {
  std::vector<GLuint> keys;
  keys.reserve(items.size());
  for (const T& item : items) keys.push_back(key(item));
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// The first rule the description breaks, as its log line; null when none.
const char* BrokenRule(
    absl::Span<const VertexArray::AttribFormat> formats,
    absl::Span<const VertexArray::BufferBindingDesc> descs,
    absl::Span<const VertexArray::AttribBinding> bindings) {
  using AttribFormat = VertexArray::AttribFormat;
  using BufferBindingDesc = VertexArray::BufferBindingDesc;
  using AttribBinding = VertexArray::AttribBinding;
  if (HasDuplicateKeys(formats,
                       [](const AttribFormat& f) { return f.attrib_index; })) {
    return "attrib_formats should not contain any duplicate values of "
           "attrib_index.";
  }
  for (const AttribFormat& f : formats) {
    if (f.num_components < 1 || f.num_components > 4) {
      return "AttribFormat::num_components be 1, 2, 3, or 4.";
    }
  }
  if (HasDuplicateKeys(descs, [](const BufferBindingDesc& d) {
        return d.binding_index;
      })) {
    return "buffer_binding_descs should not contain any duplicate values of "
           "binding_index.";
  }
  for (const BufferBindingDesc& d : descs) {
    if (d.buffer == nullptr || d.offset < 0) {
      return "buffer_binding_descs requires that 'buffer' is not null and "
             "offset be non-negative.";
    }
  }
  if (HasDuplicateKeys(bindings,
                       [](const AttribBinding& b) { return b.attrib_index; })) {
    return "attrib_bindings should not contain any duplicate values of "
           "attrib_index.";
  }
  // Rule 6 checks formats only. An attribute uses the binding named by its explicit AttribBinding,
  // or else its own index, so format 1 with no explicit binding needs a desc whose binding_index
  // is 1. Because duplicates were rejected above, at most one binding matches.
  for (const AttribFormat& f : formats) {
    GLuint binding_index = f.attrib_index;
    for (const AttribBinding& b : bindings) {
      if (b.attrib_index == f.attrib_index) binding_index = b.binding_index;
    }
    const bool found = std::any_of(
        descs.begin(), descs.end(), [&](const BufferBindingDesc& d) {
          return d.binding_index == binding_index;
        });
    if (!found) {
      return "Each attrib_index must have a matching binding_index, whether "
             "specified implicitly or explicitly.";
    }
  }
  return nullptr;
}

}  // namespace

VertexArray::VertexArray(
    absl::Span<const AttribFormat> attrib_formats,
    absl::Span<const BufferBindingDesc> buffer_binding_descs,
    absl::Span<const AttribBinding> attrib_bindings) {
  // Every check runs before glGenVertexArrays, so a rejected description leaves id_ at 0 and
  // touches no GL state.
  if (const char* broken = BrokenRule(attrib_formats, buffer_binding_descs,
                                      attrib_bindings)) {
    LOG(ERROR) << broken;
    return;
  }
  glGenVertexArrays(1, &id_);
  if (id_ == 0) {
    LOG(ERROR) << "Failed to allocate VertexArray.";
    return;
  }

  // With no explicit bindings, each format reads the binding of its own index. With explicit
  // bindings, a format that is not named is never enabled.
  std::vector<AttribBinding> bindings(attrib_bindings.begin(),
                                      attrib_bindings.end());
  if (bindings.empty()) {
    for (const AttribFormat& f : attrib_formats) {
      bindings.push_back({f.attrib_index, f.attrib_index});
    }
  }

  // Keeps the caller's vertex array binding, including on the Reset exits below.
  VertexArrayGuard guard;
  glBindVertexArray(id_);
  for (const AttribBinding& binding : bindings) {
    const auto desc = std::find_if(
        buffer_binding_descs.begin(), buffer_binding_descs.end(),
        [&](const BufferBindingDesc& d) {
          return d.binding_index == binding.binding_index;
        });
    // An explicit binding whose attribute has no format is not checked by rule 6, so its desc or
    // format can be missing here; the half-built array is then deleted.
    if (desc == buffer_binding_descs.end()) {
      LOG(ERROR) << "Unable to find buffer for binding "
                 << binding.binding_index;
      Reset();
      return;
    }
    const auto format = std::find_if(
        attrib_formats.begin(), attrib_formats.end(),
        [&](const AttribFormat& f) {
          return f.attrib_index == binding.attrib_index;
        });
    if (format == attrib_formats.end()) {
      LOG(ERROR) << "Unable to find attribute for binding at attrib_index = "
                 << binding.attrib_index;
      Reset();
      return;
    }
    // The attribute pointer records whatever buffer is bound to GL_ARRAY_BUFFER at that call, so
    // the buffer is bound just before it and unbound just after.
    desc->buffer->Bind(Buffer::ARRAY_BUFFER);
    glEnableVertexAttribArray(format->attrib_index);
    // GL takes the byte offset into the bound buffer as a pointer.
    const auto* offset = reinterpret_cast<const void*>(
        static_cast<uintptr_t>(desc->offset + format->relative_offset));
    // The pointer value is desc offset plus relative offset, so 8 + 4 gives byte 12. A stride of 0
    // tells GL the elements are tightly packed.
    const auto stride = static_cast<GLsizei>(desc->stride);
    if (format->pure_integer) {
      glVertexAttribIPointer(format->attrib_index, format->num_components,
                             format->type, stride, offset);
    } else {
      glVertexAttribPointer(format->attrib_index, format->num_components,
                            format->type, format->normalized, stride, offset);
    }
    Buffer::UnbindAll(Buffer::ARRAY_BUFFER);
  }
}

// The source is left holding 0, so its destructor deletes nothing.
VertexArray::VertexArray(VertexArray&& other) noexcept
    : id_(std::exchange(other.id_, 0)) {}

VertexArray& VertexArray::operator=(VertexArray&& other) noexcept {
  // Without this check a self-move would delete the name and then keep it.
  if (this != &other) {
    Reset();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

VertexArray::~VertexArray() { Reset(); }

void VertexArray::Reset() {
  // id_ is zeroed even when deletion is skipped, so a name is never deleted twice.
  if (id_ != 0 && MayDeleteGlNames()) glDeleteVertexArrays(1, &id_);
  id_ = 0;
}

// An invalid array binds 0, which leaves no vertex array bound.
void VertexArray::Bind() const { glBindVertexArray(id_); }

}  // namespace gles
}  // namespace vexa
