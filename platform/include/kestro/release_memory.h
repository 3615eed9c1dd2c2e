// Hands the pages that freed heap memory still holds back to the system, for a daemon about to
// wait a long time after a burst of allocations (a TLS transfer builds its certificate store, a
// refused message of up to the reader's limit was read whole).
// Under AddressSanitizer or ThreadSanitizer the heap is the sanitizer's own, and glibc's trim of
// its never-used arenas crashes; there it does nothing (GATEWAY_SANITIZED_HEAP says so to tests
// that bound memory). Any thread.
#pragma once

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GATEWAY_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GATEWAY_SANITIZED_HEAP 1
#endif
#endif

namespace kestro {

inline void ReleaseFreedMemory() {
#ifndef GATEWAY_SANITIZED_HEAP
  malloc_trim(0);
#endif
}

}  // namespace kestro
