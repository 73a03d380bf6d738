// The DLL's entry points for COM: DllMain keeps the module handle,
// DllGetClassObject hands out the decoder's class factory, DllCanUnloadNow
// says yes once no object of the DLL lives and no server lock is held.
#include <objbase.h>

#include <new>

#include "wic/wic_decoder.h"
#include "wic/wic_ids.h"
#include "wic/wic_module.h"

namespace {

HINSTANCE module = nullptr;
LONG objects = 0;
LONG serverLocks = 0;

class DecoderFactory final : public IClassFactory {
 public:
  DecoderFactory() { CountObjectMade(); }
  ~DecoderFactory() { CountObjectGone(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return MakeZbmDecoder(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    CountServerLock(lock != FALSE);
    return S_OK;
  }

 private:
  LONG references_ = 1;
};

}  // namespace

void CountObjectMade() { InterlockedIncrement(&objects); }
void CountObjectGone() { InterlockedDecrement(&objects); }
void CountServerLock(bool lock) {
  if (lock) {
    InterlockedIncrement(&serverLocks);
  } else {
    InterlockedDecrement(&serverLocks);
  }
}

HINSTANCE CodecModule() { return module; }

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  // Thread notifications stay on: the runtime linked into the DLL may want
  // them for what it keeps per thread.
  if (reason == DLL_PROCESS_ATTACH) module = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != kZbmDecoderClsid) return CLASS_E_CLASSNOTAVAILABLE;
  DecoderFactory* factory = new (std::nothrow) DecoderFactory();
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

STDAPI DllCanUnloadNow() {
  return InterlockedCompareExchange(&objects, 0, 0) == 0 && InterlockedCompareExchange(&serverLocks, 0, 0) == 0
             ? S_OK
             : S_FALSE;
}
