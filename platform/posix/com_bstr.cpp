// BSTR allocation: a 4-byte byte count, then the UTF-16 units, then a NUL unit. The pointer
// handed out is the first unit, so the count sits just before it. This file is a shared
// library of its own (sentrel_bstr), so the executable and every component library loaded
// into the process share one allocator, and a string made in one is freed into the same
// cache by another.
//
// The cache: freed blocks of up to kLargestCachedBlock bytes are kept on one free list per
// size class and thread (blocks are made at their class's full size) and handed out again,
// so the strings of each trap cost no trip to malloc once the first traps have passed. Off
// under AddressSanitizer, which should see every block come and go.
#include "platform/com.h"

#include <pthread.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define SENTREL_BSTR_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SENTREL_BSTR_CACHE 0
#endif
#endif
#ifndef SENTREL_BSTR_CACHE
#define SENTREL_BSTR_CACHE 1
#endif

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// The largest byte count whose block (prefix, bytes, NUL unit) still fits in 32 bits.
constexpr UINT kMaxBytes = std::numeric_limits<std::uint32_t>::max() - kPrefix - 2 * sizeof(OLECHAR);

constexpr std::size_t kClassStep = 32;
constexpr std::size_t kLargestCachedBlock = 512;
constexpr std::size_t kClasses = kLargestCachedBlock / kClassStep;
// Blocks kept per class at most; beyond that a freed block goes back to malloc.
constexpr std::size_t kKeptPerClass = 256;

std::size_t BlockSize(std::size_t bytes) { return kPrefix + bytes + 2 * sizeof(OLECHAR); }

// One cache per thread, so taking and giving a block needs no lock; a block freed on another
// thread than the one that made it simply joins that thread's cache.
class BlockCache {
 public:
  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() {
    for (FreeList& list : lists_) {
      while (list.head != nullptr) std::free(std::exchange(list.head, list.head->next));
    }
  }

  // The class index of a block of `size` bytes, or kClasses when it is not cached.
  static std::size_t ClassOf(std::size_t size) {
    return size > kLargestCachedBlock ? kClasses : (size + kClassStep - 1) / kClassStep - 1;
  }
  static std::size_t ClassBytes(std::size_t index) { return (index + 1) * kClassStep; }
  // What a block of `size` bytes is made with: its class's full size, so that whichever
  // thread frees it may keep it.
  static std::size_t MadeSize(std::size_t size) {
    const std::size_t index = ClassOf(size);
    return !SENTREL_BSTR_CACHE || index == kClasses ? size : ClassBytes(index);
  }

  void* Take(std::size_t size) {
    const std::size_t index = ClassOf(size);
    if (!SENTREL_BSTR_CACHE || index == kClasses) return std::malloc(size);
    FreeList& list = lists_[index];
    if (list.head == nullptr) return std::malloc(ClassBytes(index));
    Node* node = list.head;
    list.head = node->next;
    --list.count;
    return node;
  }

  void Give(void* block, std::size_t size) {
    const std::size_t index = ClassOf(size);
    if (!SENTREL_BSTR_CACHE || index == kClasses || lists_[index].count >= kKeptPerClass) {
      std::free(block);
      return;
    }
    FreeList& list = lists_[index];
    list.head = new (block) Node{list.head};
    ++list.count;
  }

 private:
  struct Node {
    Node* next;
  };
  struct FreeList {
    Node* head = nullptr;
    std::size_t count = 0;
  };
  std::array<FreeList, kClasses> lists_;
};

// Each thread's cache sits behind a plain pointer in initial-exec TLS (this library is
// always loaded with the program, so the pointer is in the static TLS area and costs no
// lookup per string); a thread key frees the cache when its thread ends.
__attribute__((tls_model("initial-exec"))) __thread BlockCache* threadCache = nullptr;

void FreeThreadCache(void* cache) {
  threadCache = nullptr;
  delete static_cast<BlockCache*>(cache);
}

pthread_key_t CacheKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    pthread_key_create(&made, &FreeThreadCache);
    return made;
  }();
  return key;
}

// The calling thread's cache, made on first use; null when none can be made (then every
// block comes from and goes back to malloc).
BlockCache* Cache() {
  if (BlockCache* cache = threadCache) return cache;
  auto* cache = new (std::nothrow) BlockCache;
  if (cache == nullptr) return nullptr;
  if (pthread_setspecific(CacheKey(), cache) != 0) {
    delete cache;
    return nullptr;
  }
  threadCache = cache;
  return cache;
}

void* TakeBlock(std::size_t size) {
  BlockCache* cache = Cache();
  return cache != nullptr ? cache->Take(size) : std::malloc(BlockCache::MadeSize(size));
}

void GiveBlock(void* block, std::size_t size) {
  BlockCache* cache = Cache();
  if (cache != nullptr) {
    cache->Give(block, size);
  } else {
    std::free(block);
  }
}

BSTR AllocateBytes(const void* source, UINT bytes) {
  if (bytes > kMaxBytes) return nullptr;
  auto* block = static_cast<unsigned char*>(TakeBlock(BlockSize(bytes)));
  if (block == nullptr) return nullptr;
  const std::uint32_t count = bytes;
  std::memcpy(block, &count, kPrefix);
  unsigned char* text = block + kPrefix;
  if (source != nullptr) {
    std::memcpy(text, source, bytes);
  } else {
    std::memset(text, 0, bytes);
  }
  // Two zero bytes end even an odd byte count on a whole NUL unit.
  std::memset(text + bytes, 0, 2 * sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(text);
}

UINT UnitsBefore(const OLECHAR* text) {
  UINT n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, UnitsBefore(text));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return AllocateBytes(bytes, length); }

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  unsigned char* block = reinterpret_cast<unsigned char*>(text) - kPrefix;
  GiveBlock(block, BlockSize(SysStringByteLen(text)));
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t count;
  std::memcpy(&count, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
  return count;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / static_cast<UINT>(sizeof(OLECHAR)); }

void* CoTaskMemAlloc(SIZE_T size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(void* memory) { std::free(memory); }
