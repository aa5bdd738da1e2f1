// Counting allocator for the benchmark programs: it replaces the program's operator new and
// delete, so include it in exactly one source file of each benchmark (replacements are defined
// once per program and may not be inline). While counting is on, every block adds or removes
// its usable size, so the live heap and its peak are known; off, they are plain malloc and free,
// so timed rounds see the usual allocator. The aligned forms are left to the library, which
// pairs its own aligned new with its own aligned delete.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <malloc.h>
#ifdef _WIN32
#define malloc_usable_size _msize
#endif

namespace heap_counter {

// On from the start, so that a program reading the counters from main on also has the blocks
// made before main in its live bytes when they are freed.
inline std::atomic<bool> counting{true};
inline std::atomic<std::size_t> liveBytes{0};
inline std::atomic<std::size_t> peakBytes{0};

inline void* Allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    if (counting.load(std::memory_order_relaxed)) {
        const std::size_t live = liveBytes += malloc_usable_size(block);
        std::size_t peak = peakBytes.load();
        while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
        }
    }
    return block;
}

inline void Free(void* block) noexcept {
    if (!block)
        return;
    if (counting.load(std::memory_order_relaxed))
        liveBytes -= malloc_usable_size(block);
    std::free(block);
}

}  // namespace heap_counter

void* operator new(std::size_t size) {
    return heap_counter::Allocate(size);
}
void* operator new[](std::size_t size) {
    return heap_counter::Allocate(size);
}
void operator delete(void* block) noexcept {
    heap_counter::Free(block);
}
void operator delete[](void* block) noexcept {
    heap_counter::Free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    heap_counter::Free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    heap_counter::Free(block);
}
