// Counts the bytes the process holds on the heap and the most it held.
// Without a sanitizer, malloc and its relatives are replaced here by thin
// wrappers around glibc's own entry points; with AddressSanitizer, whose
// allocator replaces malloc itself, its allocation hooks do the counting.
#include "tests/support/heap_peak.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (g++ ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, std::size_t),
    void (*free_hook)(const volatile void *));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void *pointer);
#endif

namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> base{0};

void note_alloc(std::size_t bytes)
{
    const std::size_t now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::size_t top = peak.load(std::memory_order_relaxed);
    while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
    }
}

void note_free(std::size_t bytes) { held.fetch_sub(bytes, std::memory_order_relaxed); }

} // namespace

namespace heap_peak {

void start()
{
    const std::size_t now = held.load(std::memory_order_relaxed);
    base.store(now, std::memory_order_relaxed);
    peak.store(now, std::memory_order_relaxed);
}

std::size_t peak_since_start()
{
    return peak.load(std::memory_order_relaxed) - base.load(std::memory_order_relaxed);
}

} // namespace heap_peak

#if defined(__SANITIZE_ADDRESS__)

namespace {

void on_malloc(const volatile void *, std::size_t bytes) { note_alloc(bytes); }
void on_free(const volatile void *pointer)
{
    note_free(__sanitizer_get_allocated_size(pointer));
}

struct InstallHooks {
    InstallHooks() { __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free); }
} install_hooks;

} // namespace

#else

// glibc's own allocator, under the names it exports for wrappers like these.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);

void *malloc(std::size_t bytes)
{
    void *p = __libc_malloc(bytes);
    if (p != nullptr)
        note_alloc(malloc_usable_size(p));
    return p;
}

void *calloc(std::size_t count, std::size_t size)
{
    void *p = __libc_calloc(count, size);
    if (p != nullptr)
        note_alloc(malloc_usable_size(p));
    return p;
}

void *realloc(void *old, std::size_t bytes)
{
    const std::size_t old_bytes = old != nullptr ? malloc_usable_size(old) : 0;
    void *p = __libc_realloc(old, bytes);
    if (p != nullptr || bytes == 0) {
        note_free(old_bytes);
        if (p != nullptr)
            note_alloc(malloc_usable_size(p));
    }
    return p;
}

void free(void *p)
{
    if (p == nullptr)
        return;
    note_free(malloc_usable_size(p));
    __libc_free(p);
}

void *memalign(std::size_t alignment, std::size_t bytes)
{
    void *p = __libc_memalign(alignment, bytes);
    if (p != nullptr)
        note_alloc(malloc_usable_size(p));
    return p;
}

void *aligned_alloc(std::size_t alignment, std::size_t bytes) { return memalign(alignment, bytes); }

int posix_memalign(void **out, std::size_t alignment, std::size_t bytes)
{
    void *p = memalign(alignment, bytes);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}

#endif
