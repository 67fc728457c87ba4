// Memory that runs out at a chosen moment, for whole-program tests: preloaded into the program
// (LD_PRELOAD), it lets the first TYPESTIK_ALLOCATIONS_GRANTED allocations of the process succeed
// and every later one fail, as when the system has no memory left. Without the variable every
// allocation succeeds. Frees are left alone.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

long granted = -2;  // not read yet
long made = 0;

// Counts one allocation; false once the granted ones are used up. The count is not exact across
// threads, which only moves the moment a little.
bool Grant() {
  if (granted == -2) {
    const char* value = std::getenv("TYPESTIK_ALLOCATIONS_GRANTED");
    granted = value != nullptr ? std::atol(value) : -1;
  }
  if (granted < 0 || made++ < granted) return true;
  errno = ENOMEM;
  return false;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return Grant() ? __libc_malloc(size) : nullptr; }
void* calloc(std::size_t count, std::size_t size) {
  return Grant() ? __libc_calloc(count, size) : nullptr;
}
void* realloc(void* block, std::size_t size) {
  return Grant() ? __libc_realloc(block, size) : nullptr;
}
void* memalign(std::size_t alignment, std::size_t size) {
  return Grant() ? __libc_memalign(alignment, size) : nullptr;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return Grant() ? __libc_memalign(alignment, size) : nullptr;
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  if (!Grant()) return ENOMEM;
  *block = __libc_memalign(alignment, size);
  return *block != nullptr ? 0 : ENOMEM;
}

}  // extern "C"
