#include "frame/plugin_identity.h"

#include <cstring>

#include "frame/host_arguments.h"

int32_t CopyPluginInfo(const PluginInfoTable& table, int32_t infoIndex, LPSTR buffer,
                       int32_t bufferLength) {
  if (infoIndex < 0 || infoIndex > 3 || bufferLength < 1) return 0;
  const char* const strings[4] = {table.kindCode, table.description, table.pattern,
                                  table.typeName};
  const char* s = strings[infoIndex];
  const int32_t length = static_cast<int32_t>(std::strlen(s));
  const int32_t copied = length < bufferLength ? length : bufferLength - 1;
  // Every byte that will be written, tested before the first is: a buffer
  // that ends early gets nothing, not a string cut where the memory ends.
  if (IsBadWritePtr(buffer, static_cast<UINT_PTR>(copied) + 1)) {
    RefuseHostPointer();  // for its last error: this export answers a count
    return 0;
  }
  // lstrcpynA copies at most bufferLength - 1 characters and always adds the
  // NUL.
  if (lstrcpynA(buffer, s, bufferLength) == nullptr) return 0;
  return copied;
}
