// What the in-process server knows of itself: its module handle, and how
// many of its objects and locks are alive, which decides whether Windows
// may unload it.
#pragma once

#include <windows.h>

HMODULE CodecModule();
void CodecObjectCreated();
void CodecObjectDestroyed();
void CodecServerLock(bool lock);

// Reference counting for each COM class of the codec. An object starts with
// one reference, its creator's, and counts itself among the module's live
// objects until it is destroyed.
class CodecObject {
 public:
  CodecObject(const CodecObject&) = delete;
  CodecObject& operator=(const CodecObject&) = delete;

 protected:
  CodecObject() { CodecObjectCreated(); }
  virtual ~CodecObject() { CodecObjectDestroyed(); }
  ULONG AddReference() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG ReleaseReference() {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  LONG references_ = 1;
};

// Hands out `object` as the interface `riid` asks for, or E_NOINTERFACE;
// the QueryInterface of every class, given the interfaces it has.
template <typename Object, typename... Interfaces>
HRESULT QueryCodecInterface(Object* object, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const bool found = ((riid == __uuidof(Interfaces) ? (*out = static_cast<Interfaces*>(object),
                                                        true)
                                                     : false) ||
                      ...);
  if (!found) return E_NOINTERFACE;
  object->AddRef();
  return S_OK;
}
