// The in-process COM server: the class factory of the KZX decoder, and the
// exports through which Windows finds it and asks whether it may unload the
// DLL. Registration lives in registration.cpp.
#include <windows.h>

#include <new>

#include "codec_ids.h"
#include "kzx_decoder.h"
#include "module.h"

namespace {

HMODULE module = nullptr;
// Live objects plus server locks: while either is held, the DLL must stay.
LONG liveObjects = 0;
LONG serverLocks = 0;

class DecoderFactory final : public IClassFactory, private CodecObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return QueryCodecInterface<DecoderFactory, IUnknown, IClassFactory>(this, riid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    IWICBitmapDecoder* decoder = NewKzxDecoder();
    if (decoder == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = decoder->QueryInterface(riid, out);
    decoder->Release();
    return result;
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    CodecServerLock(lock != FALSE);
    return S_OK;
  }
};

}  // namespace

HMODULE CodecModule() { return module; }
void CodecObjectCreated() { InterlockedIncrement(&liveObjects); }
void CodecObjectDestroyed() { InterlockedDecrement(&liveObjects); }
void CodecServerLock(bool lock) {
  if (lock) {
    InterlockedIncrement(&serverLocks);
  } else {
    InterlockedDecrement(&serverLocks);
  }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    module = instance;
    // The codec needs no per-thread notice; spare every thread of the host
    // the call.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_PelkoKzxDecoder) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) DecoderFactory();
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT result = factory->QueryInterface(riid, out);
  factory->Release();
  return result;
}

STDAPI DllCanUnloadNow() {
  return InterlockedCompareExchange(&liveObjects, 0, 0) == 0 &&
                 InterlockedCompareExchange(&serverLocks, 0, 0) == 0
             ? S_OK
             : S_FALSE;
}
