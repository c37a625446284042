// GetPicture when memory runs out: a sound picture of 6000 x 6000 pixels
// whose blocks cannot all be had is out of memory, not damaged, and nothing
// allocated remains.
//
// The only test of its process: an address-space limit means something only
// where no other test has left thread arenas, whose reserved space malloc
// falls back on when the system refuses it more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/plugin_api.h"
#include "platform/posix/winsvc_test_hooks.h"
#include "support/hostile_system.h"
#include "support/plugin_library.h"
#include "support/temp_dir.h"
#include "writers/kzx_writer.h"

namespace {

constexpr uint32_t kFileInput = HostFlag(InputKindFile);
const HLOCAL kUntouched = reinterpret_cast<HLOCAL>(uintptr_t{0x5A5A5A5A});

size_t LiveBlocks() {
  WinsvcLiveObjects live;
  WinsvcCountLiveObjects(&live);
  return live.movableBlocks + live.handles + live.views;
}

TEST(OutOfMemory, DecodingAPictureWhoseBlocksCannotBeHad) {
  if (kSanitizedAddressSpace) GTEST_SKIP() << "a sanitizer reserves the address space up front";
  PluginLibrary pelko("Pelko");
  ASSERT_TRUE(pelko.loaded());
  const auto getPicture = pelko.Export<GetPictureFn>("GetPicture");
  TempDir temp;
  std::string path;
  {
    IndexedPicture large;
    large.width = 6000;
    large.height = 6000;
    large.pixels.assign(size_t{6000} * 6000, 1);
    large.palette = {{0, 0, 0}, {255, 255, 255}};
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(EncodeKzx(large, KzxEncoding::BitStream, &file, &error)) << error;
    path = temp.Write("large.kzx", file);
  }

  // The pixel block, the one allocation of its size, is 36 MB.
  const size_t live = LiveBlocks();
  HLOCAL info = kUntouched;
  HLOCAL bits = kUntouched;
  ResultCode result;
  DWORD reason;
  {
    MemoryLimit limit(16 << 20);
    result = getPicture(path.c_str(), 0, kFileInput, &info, &bits, nullptr, 0);
    reason = GetLastError();
  }
  EXPECT_EQ(result, ResultNoMemory);
  EXPECT_EQ(reason, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(bits, nullptr);
  EXPECT_EQ(LiveBlocks(), live);
  // With the memory there, the same picture decodes.
  ASSERT_EQ(getPicture(path.c_str(), 0, kFileInput, &info, &bits, nullptr, 0), ResultOk);
  LocalFree(info);
  LocalFree(bits);
}

}  // namespace
