// The allocation functions of the programs: malloc and free. A program of
// the suite allocates a few small records with new and never catches a
// failure, so a failed allocation ends it as an uncaught bad_alloc would
// (abort). Defined here, they keep the C++ runtime's operator new out of the
// programs, and with it the exception machinery that it throws through,
// whose start-up would cost each run more than the run's own work.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) std::abort();
  return p;
}

void* operator new[](std::size_t size) { return operator new(size); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
