// Move-only owners for Windows resources.
//
// One template serves every handle kind: a traits type names the raw type, the
// value that means "nothing" and how to release it. Owners are plain values;
// they are not shared between threads unless the caller synchronises.
#pragma once

#include <utility>

#include <windows.h>
#include <winsvc.h>

namespace kc::sys {

template <typename Traits>
class UniqueHandle {
public:
  using pointer = typename Traits::pointer;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(pointer value) noexcept : value_(value) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  [[nodiscard]] pointer get() const noexcept { return value_; }
  pointer operator->() const noexcept { return value_; }
  [[nodiscard]] bool valid() const noexcept { return Traits::valid(value_); }
  explicit operator bool() const noexcept { return valid(); }

  // For out-parameters: releases what is held and hands out the slot.
  [[nodiscard]] pointer* put() noexcept {
    reset();
    return &value_;
  }

  pointer release() noexcept { return std::exchange(value_, Traits::invalid()); }
  void reset(pointer value = Traits::invalid()) noexcept {
    pointer old = std::exchange(value_, value);
    if (Traits::valid(old)) Traits::close(old);
  }

private:
  pointer value_ = Traits::invalid();
};

// Closes a kernel handle; a failed close is ignored, as there is nothing a caller could do.
void close_handle(HANDLE handle) noexcept;

struct KernelHandleTraits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return nullptr; }
  static bool valid(pointer h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(pointer h) noexcept { close_handle(h); }
};

// CreateFileW and CreateNamedPipeW report failure as INVALID_HANDLE_VALUE; the
// owner treats that and null alike, so one kernel owner serves both.
using Handle = UniqueHandle<KernelHandleTraits>;

// Handles whose "nothing" is null, released by one function.
template <typename T, auto Release>
struct NullableTraits {
  using pointer = T;
  static pointer invalid() noexcept { return nullptr; }
  static bool valid(pointer h) noexcept { return h != nullptr; }
  static void close(pointer h) noexcept { Release(h); }
};

using RegKey = UniqueHandle<NullableTraits<HKEY, &::RegCloseKey>>;
using LocalMemory = UniqueHandle<NullableTraits<HLOCAL, &::LocalFree>>;
// Service-manager and service handles alike.
using ServiceHandle = UniqueHandle<NullableTraits<SC_HANDLE, &::CloseServiceHandle>>;
using Library = UniqueHandle<NullableTraits<HMODULE, &::FreeLibrary>>;

// A COM interface pointer that releases its reference.
template <typename T>
struct ComRelease {
  static void release(T* p) noexcept { p->Release(); }
};
template <typename T>
using ComPtr = UniqueHandle<NullableTraits<T*, &ComRelease<T>::release>>;

}  // namespace kc::sys
