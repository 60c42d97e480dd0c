// The IUnknown part of the few COM objects the library implements itself
// (DirectWrite's loader callbacks): reference counting and QueryInterface
// over the listed interfaces. Objects start with one reference, held by
// whoever made them.
#pragma once

#include <atomic>

#include <unknwn.h>

namespace kc::ui_render {

template <typename... Interfaces>
class ComObject : public Interfaces... {
public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == __uuidof(IUnknown)) {
      *out = static_cast<IUnknown*>(static_cast<first_interface*>(this));
    } else {
      ((iid == __uuidof(Interfaces) ? (*out = static_cast<Interfaces*>(this), true) : false) || ...);
    }
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

private:
  template <typename First, typename...>
  struct First_ {
    using type = First;
  };
  using first_interface = typename First_<Interfaces...>::type;

  std::atomic<ULONG> references_{1};
};

}  // namespace kc::ui_render
