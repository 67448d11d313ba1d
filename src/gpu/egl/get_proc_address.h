// Run-time lookup of GL and EGL extension entry points through EGL.
//
//   auto fn = vexa::gpu::GetProcAddress<PFNGLBUFFERSTORAGEEXTPROC>(
//       "glBufferStorageEXT");
//   if (fn == nullptr) { ...extension absent... }
#ifndef VEXA_GPU_EGL_GET_PROC_ADDRESS_H_
#define VEXA_GPU_EGL_GET_PROC_ADDRESS_H_

namespace vexa {
namespace gpu {
namespace internal {

using ProcAddress = void (*)();

// eglGetProcAddress(name): null when the implementation knows no such entry
// point. Mesa answers without a current context.
ProcAddress GetProcAddress(const char* name);

}  // namespace internal

// The same pointer, cast to the entry point's function-pointer type.
template <typename Fn>
Fn GetProcAddress(const char* name) {
  return reinterpret_cast<Fn>(internal::GetProcAddress(name));
}

}  // namespace gpu
}  // namespace vexa

#endif  // VEXA_GPU_EGL_GET_PROC_ADDRESS_H_
