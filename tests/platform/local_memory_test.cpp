/*
 * Tests the movable-block memory calls from win32_api.h: a block is a handle that must be locked
 * to get an address, and its lock count decides what unlocking reports. The tests cover growing
 * with zeroing, a failed growth that leaves the block unchanged, refused flags and sizes, unknown
 * or freed handles, zeroing of reused memory, and blocks used from several threads. Each test
 * follows the same order of calls: allocate, lock, write, unlock, then grow or free.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32_api.h"

namespace {

// A zero-byte movable block is still a real handle, but it has no memory behind it, so locking it
// fails with ERROR_DISCARDED.
TEST(LocalMemory, EmptyBlockIsAHandleThatCannotBeLocked) {
  HLOCAL block = LocalAlloc(LMEM_MOVEABLE, 0);
  ASSERT_NE(block, nullptr);
  // Clearing the error first proves that LocalLock itself set ERROR_DISCARDED.
  SetLastError(0);
  EXPECT_EQ(LocalLock(block), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISCARDED));
  EXPECT_EQ(LocalSize(block), 0u);
  EXPECT_EQ(LocalFree(block), nullptr);
}

// Two locks give the same address and a count of 2; unlocking then goes 2 to 1 (TRUE), 1 to 0
// (FALSE with success), and 0 (FALSE with ERROR_NOT_LOCKED).
TEST(LocalMemory, LockCountsAndTheLastUnlock) {
  HLOCAL block = LocalAlloc(LHND, 32);
  ASSERT_NE(block, nullptr);
  void* first = LocalLock(block);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(LocalLock(block), first);
  EXPECT_TRUE(LocalUnlock(block));  // still locked once
  // A non-zero error is set first, so the check below proves that the last unlock cleared it.
  SetLastError(ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(LocalUnlock(block));  // released: FALSE without an error
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(LocalUnlock(block));  // not locked at all: an error
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  EXPECT_EQ(LocalFree(block), nullptr);
}

TEST(LocalMemory, GrowingKeepsTheDataAndZeroesTheAddedBytes) {
  // Each pair is {old size, new size}: growing from empty, from 16 bytes to 1 MiB, and by one byte
  // past 4096.
  const size_t sizes[][2] = {{0, 100}, {16, 1 << 20}, {4096, 4097}};
  for (const auto& size : sizes) {
    HLOCAL block = LocalAlloc(LMEM_MOVEABLE, size[0]);
    ASSERT_NE(block, nullptr);
    // A zero-size block cannot be locked, so only blocks that have bytes get filled.
    if (size[0] != 0) {
      memset(LocalLock(block), 0xA5, size[0]);
      LocalUnlock(block);
    }
    // The block is unlocked, so it may move, but the handle returned must stay the same.
    ASSERT_EQ(LocalReAlloc(block, size[1], LMEM_MOVEABLE | LMEM_ZEROINIT), block);
    EXPECT_EQ(LocalSize(block), size[1]);
    const uint8_t* data = static_cast<const uint8_t*>(LocalLock(block));
    ASSERT_NE(data, nullptr);
    size_t wrong = 0;
    // Counts the bytes that are wrong; for 16 to 1<<20, bytes 0 to 15 must be 0xA5 and the rest 0.
    for (size_t i = 0; i < size[1]; ++i) wrong += data[i] != (i < size[0] ? 0xA5 : 0);
    EXPECT_EQ(wrong, 0u) << size[0] << " -> " << size[1];
    LocalUnlock(block);
    LocalFree(block);
  }
}

TEST(LocalMemory, FailedGrowthLeavesTheBlockAsItWas) {
  HLOCAL block = LocalAlloc(LHND, 8);
  ASSERT_NE(block, nullptr);
  memcpy(LocalLock(block), "abcdefg", 8);
  // Too large to exist.
  LocalUnlock(block);
  // SIZE_MAX - 8 bytes can never be allocated, so this growth must fail and leave the 8 bytes
  // untouched.
  EXPECT_EQ(LocalReAlloc(block, SIZE_MAX - 8, LHND), nullptr);
  // Locked: growing could move the data under its user.
  char* locked = static_cast<char*>(LocalLock(block));
  // Growing a locked block fails even when the size could be allocated.
  EXPECT_EQ(LocalReAlloc(block, 1 << 20, LHND), nullptr);
  EXPECT_EQ(LocalSize(block), 8u);
  EXPECT_STREQ(locked, "abcdefg");
  // Shrinking a locked block keeps its address.
  EXPECT_EQ(LocalReAlloc(block, 4, LHND), block);
  EXPECT_EQ(LocalLock(block), locked);
  LocalFree(block);
}

TEST(LocalMemory, RefusesWhatItCannotGive) {
  SetLastError(0);
  // LMEM_FIXED is refused here with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(LocalAlloc(LMEM_FIXED, 16), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Each of these sizes is at least PTRDIFF_MAX, and each must be refused.
  for (SIZE_T bytes : {SIZE_MAX, SIZE_MAX / 2 + 1, static_cast<SIZE_T>(PTRDIFF_MAX)}) {
    EXPECT_EQ(LocalAlloc(LHND, bytes), nullptr) << bytes;
  }
}

TEST(LocalMemory, UnknownAndFreedHandlesAreRejected) {
  char notABlock[32] = {};
  // A stack array is not a handle, so locking it fails with ERROR_INVALID_HANDLE.
  EXPECT_EQ(LocalLock(notABlock), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // LocalFree returns its argument when it fails and null when it succeeds, so a second free
  // returns the handle; freeing null counts as success.
  EXPECT_EQ(LocalFree(notABlock), notABlock);
  HLOCAL block = LocalAlloc(LHND, 4);
  ASSERT_EQ(LocalFree(block), nullptr);
  EXPECT_EQ(LocalFree(block), block);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

// Freeing a 4 MiB block filled with 0xFF and then allocating the same size may reuse that memory;
// LHND asks for zeroing, so every byte must read 0. This is checked in both rounds.
TEST(LocalMemory, ZeroedBlocksAreZeroInReusedMemory) {
  const size_t bytes = size_t{4} << 20;
  for (int round = 0; round < 2; ++round) {
    HLOCAL dirty = LocalAlloc(LMEM_MOVEABLE, bytes);
    ASSERT_NE(dirty, nullptr);
    memset(LocalLock(dirty), 0xFF, bytes);
    LocalFree(dirty);
    HLOCAL block = LocalAlloc(LHND, bytes);
    ASSERT_NE(block, nullptr);
    const uint8_t* data = static_cast<const uint8_t*>(LocalLock(block));
    EXPECT_EQ(std::count(data, data + bytes, 0), static_cast<ptrdiff_t>(bytes)) << round;
    LocalFree(block);
  }
}

// Four threads each run 2000 rounds with sizes 16 to 79 (16 + i % 64). Each thread writes its own
// index into byte 0, grows the block to 200 bytes, and checks that the byte survived.
TEST(LocalMemory, BlocksFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own slot of failures, and the join comes before the check, so
    // the counts need no lock.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        HLOCAL block = LocalAlloc(LHND, 16 + i % 64);
        uint8_t* data = static_cast<uint8_t*>(LocalLock(block));
        if (data == nullptr) {
          ++failures[t];
          continue;
        }
        data[0] = static_cast<uint8_t>(t);
        LocalUnlock(block);
        if (LocalReAlloc(block, 200, LHND) != block) ++failures[t];
        if (static_cast<uint8_t*>(LocalLock(block))[0] != t) ++failures[t];
        if (LocalFree(block) != nullptr) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
