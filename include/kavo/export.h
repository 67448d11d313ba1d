// Marks the few entry points the shared library exports; everything else in
// libvexa_kavo.so is hidden.
#ifndef KAVO_EXPORT_H_
#define KAVO_EXPORT_H_

#define KAVO_EXPORT __attribute__((visibility("default")))

#endif  // KAVO_EXPORT_H_
