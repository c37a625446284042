// Every pointer argument of every export, made unusable one at a time: the
// export answers a result code, never faults, and says why in the last error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/extraction_fixture.h"
#include "archive/pack_fixture.h"
#include "image/kzx_test_support.h"
#include "support/plugin_library.h"
#include "support/pointer_cases.h"
#include "support/temp_dir.h"

namespace {

// Holds the exports of both libraries. The initializer below fills it in field order, so fields of
// the same function type take whichever export stands in their place.
struct Exports {
  GetPluginInfoFn bromvaleInfo, pelkoInfo;
  IsSupportedFn bromvaleSupports, pelkoSupports;
  GetArchiveInfoFn getArchiveInfo;
  GetFileInfoFn getFileInfo;
  GetFileFn getFile;
  GetPictureInfoFn getPictureInfo;
  GetPictureFn getPicture, getPreview;
};

TEST(UnusablePointers, EveryExportAnswersACodeForEachPointerArgument) {
  PluginLibrary bromvale("Bromvale");
  PluginLibrary pelko("Pelko");
  ASSERT_TRUE(bromvale.loaded()) << bromvale.file();
  ASSERT_TRUE(pelko.loaded()) << pelko.file();
  // The order here must follow the fields of Exports. GetPreview is loaded as a GetPictureFn, the
  // same type as GetPicture.
  const Exports e = {bromvale.Export<GetPluginInfoFn>("GetPluginInfo"),
                     pelko.Export<GetPluginInfoFn>("GetPluginInfo"),
                     bromvale.Export<IsSupportedFn>("IsSupported"),
                     pelko.Export<IsSupportedFn>("IsSupported"),
                     bromvale.Export<GetArchiveInfoFn>("GetArchiveInfo"),
                     bromvale.Export<GetFileInfoFn>("GetFileInfo"),
                     bromvale.Export<GetFileFn>("GetFile"),
                     pelko.Export<GetPictureInfoFn>("GetPictureInfo"),
                     pelko.Export<GetPictureFn>("GetPicture"),
                     pelko.Export<GetPictureFn>("GetPreview")};

  TempDir temp;
  const std::vector<uint8_t> packBytes = MakePack1(ThreeEntries());
  const std::vector<uint8_t> pictureBytes = ExamplePictureFile();
  // The in-memory inputs lie in guarded buffers, so that a read past their last byte reaches the
  // guard page and is not passed over silently.
  const GuardedBuffer pack(packBytes);
  const GuardedBuffer picture(pictureBytes);
  PointerCaseInputs in;
  in.packPath = temp.Write("pack.pak", packBytes);
  in.pack = pack.data();
  in.packSize = pack.size();
  in.entryPosition = PackPosition(1, 0);
  in.picturePath = temp.Write("picture.kzx", pictureBytes);
  in.picture = picture.data();
  in.pictureSize = picture.size();

  const UnusablePointers unusable;
  // Takes a name, a function and its arguments, as CallExport does, but ignores the name and calls
  // the function directly.
  auto call = [](const char*, auto function, auto... arguments) -> int32_t {
    return function(arguments...);
  };
  // Every case meets every unusable pointer it takes, one at a time. Cases skip the pointers that
  // Takes rejects for them.
  for (const PointerCase& c : PointerCases(e, in, call)) {
    for (const UnusablePointers::Pointer& pointer : unusable.all()) {
      if (!c.Takes(pointer)) continue;
      // Clearing the last error first means a stale ERROR_NOACCESS from an earlier call cannot
      // pass the check below.
      SetLastError(ERROR_SUCCESS);
      EXPECT_EQ(c.call(pointer.address), c.answer) << c.name << ", " << pointer.what;
      // The code that says a pointer was refused comes with its reason.
      if (c.answer == ResultMemoryError) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS))
            << c.name << ", " << pointer.what;
      }
    }
  }
  // Nothing was extracted, nor a folder made.
  EXPECT_EQ(Listing(temp.path()), (std::vector<std::string>{"pack.pak", "picture.kzx"}));
}

}  // namespace
