// The allocation functions of the programs: malloc and free. The programs
// allocate nothing with new themselves (their buffers are fixed or come from
// calloc, checked, with Err_NoMemory on failure); these definitions keep the
// C++ runtime's operator new out of them, and with it the exception
// machinery it throws through, whose start-up would cost each run more than
// the run's own work. Should anything in the runtime ever call it and find
// no memory, the program ends as an uncaught bad_alloc would (abort), and a
// file it was rewriting stays as it was, as after any kill (rewrite.h).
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
