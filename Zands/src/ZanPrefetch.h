#pragma once
// Starts loading the cache line holding p. An asm statement: the compiler drops built-in
// prefetches whose address it loaded for nothing else, and loops of them.
inline void ZanPrefetchLine(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 0, 3);
#endif
}
