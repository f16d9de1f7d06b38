/*
 * Checks a growable memory chunk and a helper that opens a text file for writing. An automatic
 * chunk gets its block from the memory table and hands out a 16-byte aligned part of it, while a
 * manual chunk relies on a callback to supply memory. Requests that fit return the current memory;
 * larger ones grow it or return null. The file helper's result holds a stream and a path copy that
 * the caller releases.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "KyTestSupport.h"
#include "ZanChunk.h"
#include "ZanTextFile.h"

namespace {

TEST(ZanChunk, SetAutoAndGrow) {
  ZanChunk chunk;
  // ZanChunkSetAuto releases a block the chunk already holds, so the fields must be zero before
  // the first call.
  std::memset(&chunk, 0, sizeof(chunk));
  ZanChunkSetAuto(&chunk, 10);
  ASSERT_NE(chunk.block, nullptr);
  // 10 bytes requested plus 16 spare. The spare bytes let data move up to a 16-byte boundary, by
  // 15 at most, and still leave at least 10 usable.
  EXPECT_EQ(chunk.allocated, 26u);
  EXPECT_GE(chunk.usable, 10u);
  EXPECT_EQ(chunk.alignment, 16);
  EXPECT_EQ(chunk.automatic, 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(chunk.data) % 16, 0u);
  EXPECT_EQ(chunk.data + chunk.usable, static_cast<char*>(chunk.block) + chunk.allocated);

  // A size that fits returns the same memory with its contents.
  char* d = static_cast<char*>(ZanChunkGetMem(&chunk, 10));
  EXPECT_EQ(d, chunk.data);
  std::memcpy(d, "abcdefghi", 10);
  EXPECT_EQ(ZanChunkGetMem(&chunk, 4), d);
  EXPECT_STREQ(d, "abcdefghi");
  // The maximum so far, so the smaller request of 4 does not lower it.
  EXPECT_EQ(chunk.largest_request, 10u);

  char* grown = static_cast<char*>(ZanChunkGetMem(&chunk, 5000));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(chunk.allocated, 5016u);
  EXPECT_GE(chunk.usable, 5000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % 16, 0u);
  EXPECT_EQ(chunk.largest_request, 5000u);
  std::memset(grown, 1, 5000);
  ZanChunkRelease(&chunk);
  EXPECT_EQ(chunk.block, nullptr);
}

TEST(ZanChunk, FailuresKeepTheChunkConsistent) {
  KyTest::LogCapture log;
  ZanChunk chunk;
  std::memset(&chunk, 0, sizeof(chunk));
  ZanChunkSetAuto(&chunk, 10);
  void* oldBlock = chunk.block;
  char* oldData = chunk.data;
  {
    KyTest::MemoryApiCounter counter;
    counter.setFailing(true);
    EXPECT_EQ(ZanChunkGetMem(&chunk, 5000), nullptr);
    // The failed growth makes one resize attempt and leaves block, data and size as they were.
    EXPECT_EQ(counter.resizes(), 1u);
  }
  EXPECT_EQ(chunk.block, oldBlock);
  EXPECT_EQ(chunk.data, oldData);
  EXPECT_EQ(chunk.allocated, 26u);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR,
                           "ZanChunkGetMem: Could not allocate memory to resize ZanChunk: old size = 26 new size = 5000\n"));
  EXPECT_EQ(ZanChunkGetMem(&chunk, 8), oldData);  // still usable

  {
    KyTest::MemoryApiCounter counter;
    counter.setFailing(true);
    ZanChunkSetAuto(&chunk, 100);  // the old block goes first, the new one fails
    EXPECT_EQ(counter.destroys(), 1u);
  }
  // With the old block gone, every field has to be reset, or data would point into released
  // memory.
  EXPECT_EQ(chunk.block, nullptr);
  EXPECT_EQ(chunk.data, nullptr);
  EXPECT_EQ(chunk.allocated, 0u);
  EXPECT_EQ(chunk.usable, 0u);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "ZanChunkSetAuto: Could not allocate memory for ZanChunk.\n"));
  // An empty automatic chunk grows from nothing on the next request.
  EXPECT_NE(ZanChunkGetMem(&chunk, 64), nullptr);
  ZanChunkRelease(&chunk);
}

struct CallbackState {
  int calls = 0;
  int allocated = 0;
  int requested = 0;
  alignas(16) char storage[256];
};
// Global because growInto is a plain function and ignores its pointer argument, so it has no other
// way to reach the state.
CallbackState gCallback;

// Stands in for an owner that supplies fixed memory: however much is requested, it offers the same
// 256 bytes.
void growInto(ZanChunk* chunk, void*, int32_t allocated, int32_t requested) {
  gCallback.calls++;
  gCallback.allocated = allocated;
  gCallback.requested = requested;
  chunk->data = gCallback.storage;
  chunk->usable = sizeof(gCallback.storage);
}

TEST(ZanChunk, ManualChunksGrowThroughTheirCallback) {
  gCallback.calls = 0;
  ZanChunk chunk;
  std::memset(&chunk, 0, sizeof(chunk));
  EXPECT_EQ(ZanChunkGetMem(&chunk, 10), nullptr);  // no callback
  chunk.resize_callback = &growInto;
  chunk.allocated = 7;
  EXPECT_EQ(ZanChunkGetMem(&chunk, 100), gCallback.storage);
  EXPECT_EQ(gCallback.calls, 1);
  EXPECT_EQ(gCallback.allocated, 7);
  // The callback is asked for 100 + 16 = 116 bytes, the same alignment reserve that automatic
  // chunks get.
  EXPECT_EQ(gCallback.requested, 116);
  EXPECT_EQ(ZanChunkGetMem(&chunk, 1000), nullptr);  // the callback could not give enough
}

TEST(ZanTextFile, OpensForWritingWithAPathCopy) {
  const std::string path = ::testing::TempDir() + "zan_text_file.txt";
  ZanTextFile* f = ZanTextFileOpen(path.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(path, f->path);
  EXPECT_NE(static_cast<const void*>(f->path), static_cast<const void*>(path.c_str()));
  std::fputs("v 1 2 3\nf 1 2 3\n", f->stream);
  // The path is released before the structure because its pointer is read from there.
  std::fclose(f->stream);
  ZanMemoryAPI.destroy(f->path);
  ZanMemoryAPI.destroy(f);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "v 1 2 3\nf 1 2 3\n");
  std::remove(path.c_str());

  KyTest::MemoryApiCounter counter;
  EXPECT_EQ(ZanTextFileOpen("/nonexistent-dir/x/y.txt"), nullptr);
  // Whatever was allocated before the open failed must have been released again.
  EXPECT_EQ(counter.creates(), counter.destroys());
}

}  // namespace
