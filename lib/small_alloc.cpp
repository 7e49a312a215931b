// The allocator of the musl builds: size classes and whole mappings.
#include "small_alloc.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

namespace {

// Every block begins with a header holding its whole size; the header keeps
// the data at 16-byte alignment (what any type of the system needs).
constexpr size_t HEADER = 16;
constexpr size_t SMALLEST_BLOCK = 32;
constexpr unsigned CLASSES = 11;                           // 32 B ... 32 KiB
constexpr size_t LARGEST_CLASS_BLOCK = SMALLEST_BLOCK << (CLASSES - 1);
constexpr size_t CHUNK = 64 * 1024;                        // carved into class blocks
constexpr size_t PAGE = 4096;                              // the rounding of mappings
// Large enough for any request that can succeed, small enough that the
// rounding below cannot wrap.
constexpr size_t LARGEST_REQUEST = SIZE_MAX / 2;

struct free_block {
    free_block *next;
};

struct heap {
    free_block *free_lists[CLASSES];
    char *carve_at, *carve_end;        // the rest of the current chunk
};
heap the_heap;

size_t &header_of(void *block)
{
    return *reinterpret_cast<size_t *>(static_cast<char *>(block) - HEADER);
}

unsigned class_of(size_t block_size)
{
    unsigned index = 0;
    while ((SMALLEST_BLOCK << index) < block_size)
        index++;
    return index;
}

void *map_bytes(size_t length)
{
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// A block of the class, from its free list or carved from a chunk; null
// when no memory is left.
char *take_class_block(unsigned index)
{
    if (free_block *reused = the_heap.free_lists[index]) {
        the_heap.free_lists[index] = reused->next;
        return reinterpret_cast<char *>(reused) - HEADER;
    }
    size_t block_size = SMALLEST_BLOCK << index;
    if (static_cast<size_t>(the_heap.carve_end - the_heap.carve_at) < block_size) {
        // The rest of the old chunk stays unused: less than one block.
        char *chunk = static_cast<char *>(map_bytes(CHUNK));
        if (!chunk)
            return nullptr;
        the_heap.carve_at = chunk;
        the_heap.carve_end = chunk + CHUNK;
    }
    char *block = the_heap.carve_at;
    the_heap.carve_at += block_size;
    return block;
}

size_t mapping_size(size_t size)
{
    return (size + HEADER + PAGE - 1) & ~(PAGE - 1);
}

} // namespace

void *small_alloc(size_t size)
{
    if (size > LARGEST_REQUEST) {
        errno = ENOMEM;
        return nullptr;
    }
    char *block;
    size_t block_size;
    if (size + HEADER <= LARGEST_CLASS_BLOCK) {
        unsigned index = class_of(size + HEADER);
        block_size = SMALLEST_BLOCK << index;
        block = take_class_block(index);
    } else {
        block_size = mapping_size(size);
        block = static_cast<char *>(map_bytes(block_size));
    }
    if (!block) {
        errno = ENOMEM;
        return nullptr;
    }
    *reinterpret_cast<size_t *>(block) = block_size;
    return block + HEADER;
}

void small_free(void *block)
{
    if (!block)
        return;
    size_t block_size = header_of(block);
    if (block_size > LARGEST_CLASS_BLOCK) {
        munmap(static_cast<char *>(block) - HEADER, block_size);
        return;
    }
    unsigned index = class_of(block_size);
    free_block *node = static_cast<free_block *>(block);
    node->next = the_heap.free_lists[index];
    the_heap.free_lists[index] = node;
}

size_t small_alloc_capacity(const void *block)
{
    return header_of(const_cast<void *>(block)) - HEADER;
}

void *small_alloc_zeroed(size_t count, size_t size)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *block = small_alloc(total);
    // A mapping of its own comes zeroed from the kernel and stays untouched.
    if (block && header_of(block) <= LARGEST_CLASS_BLOCK)
        memset(block, 0, total);
    return block;
}

void *small_realloc(void *block, size_t size)
{
    if (!block)
        return small_alloc(size);
    size_t capacity = small_alloc_capacity(block);
    if (size <= capacity)
        return block;
    if (capacity + HEADER > LARGEST_CLASS_BLOCK && size <= LARGEST_REQUEST) {
        // A mapping grows in place or moves by its pages, without a copy.
        size_t old_size = capacity + HEADER, new_size = mapping_size(size);
        void *moved = mremap(static_cast<char *>(block) - HEADER, old_size, new_size, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) {
            errno = ENOMEM;
            return nullptr;
        }
        *static_cast<size_t *>(moved) = new_size;
        return static_cast<char *>(moved) + HEADER;
    }
    void *bigger = small_alloc(size);
    if (!bigger)
        return nullptr;
    memcpy(bigger, block, capacity);
    small_free(block);
    return bigger;
}
