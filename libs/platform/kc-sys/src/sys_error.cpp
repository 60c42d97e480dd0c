/*
 * Holds a failed Windows call as an operation name, an HRESULT and, at times, a COM error object,
 * and turns the three into a readable message. The factories capture the code at the point of
 * failure; clear_error_info before a call and with_error_info after it act as a pair on the
 * thread's error object. Formatting takes the text from that object if there is one, otherwise
 * from a MessageTable, and shows the bare code when no text is found.
 */
#include "kc/sys/sys_error.hpp"

#include <oleauto.h>
#include <winternl.h>

#include <cwchar>
#include <utility>

#include "error_info.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/library.hpp"
#include "kc/sys/text.hpp"

namespace kc::sys {
namespace {

// IRestrictedErrorInfo is missing from MinGW's headers.
// {82BA7092-4C88-427D-A7BC-16DD93FEB67E}
constexpr IID kIidRestrictedErrorInfo = {0x82BA7092, 0x4C88, 0x427D, {0xA7, 0xBC, 0x16, 0xDD, 0x93, 0xFE, 0xB6, 0x7E}};

// Calls go by position in the virtual table, so the order and signatures must match the system's
// interface: GetErrorDetails comes right after the three methods of IUnknown.
struct IRestrictedErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error, BSTR* restricted_description,
                                                    BSTR* capability_sid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};

// COM and its error objects are looked up in the process rather than
// imported: the agent would otherwise load COM at every start for the rare
// failure that carries one. COM keeps a thread's state, its error object
// among it, behind the thread's ReservedForOle, made by the first COM call on
// the thread; a thread without it has no error object, and is spared the
// search for a library that is not loaded (under Wine a loader search of the
// disk, at every registry call). The state's functions are in combase (ole32
// before Windows 8).
template <typename F>
F com_function(const char* name) noexcept {
  if (::NtCurrentTeb()->ReservedForOle == nullptr) return nullptr;
  if (F f = loaded_function<F>(L"combase.dll", name)) return f;
  return loaded_function<F>(L"ole32.dll", name);
}

// An error object's texts are allocated by oleaut32, loaded by whoever made
// the object.
void free_bstr(BSTR b) noexcept {
  if (auto free = loaded_function<decltype(&::SysFreeString)>(L"oleaut32.dll", "SysFreeString")) free(b);
}

using Bstr = UniqueHandle<NullableTraits<BSTR, &free_bstr>>;

std::wstring bstr_text(const Bstr& b) {
  // A null BSTR stands for an empty string, and wcslen below could not take it.
  if (!b) return {};
  // A BSTR stores its length, so this keeps embedded nulls; counting to the first null is the
  // fallback when oleaut32 is not loaded.
  if (auto length = loaded_function<decltype(&::SysStringLen)>(L"oleaut32.dll", "SysStringLen"))
    return std::wstring(b.get(), length(b.get()));
  return std::wstring(b.get(), std::wcslen(b.get()));
}

// Tries the restricted description, then the plain one from the same call, then the classic
// GetDescription, and returns the first text that is not empty. `info` is borrowed: its reference
// stays with the caller.
std::wstring error_info_description(IErrorInfo* info) {
  ComPtr<IRestrictedErrorInfo> restricted;
  if (SUCCEEDED(info->QueryInterface(kIidRestrictedErrorInfo, reinterpret_cast<void**>(restricted.put())))) {
    Bstr description, restricted_description, sid;
    HRESULT code = S_OK;
    if (SUCCEEDED(restricted->GetErrorDetails(description.put(), &code, restricted_description.put(), sid.put()))) {
      if (auto text = bstr_text(restricted_description); !text.empty()) return text;
      if (auto text = bstr_text(description); !text.empty()) return text;
    }
  }
  Bstr description;
  if (SUCCEEDED(info->GetDescription(description.put()))) return bstr_text(description);
  return {};
}

std::wstring format_message(DWORD flags, const void* source, DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own allocation, hence the cast of
  // the pointer's address. IGNORE_INSERTS leaves marks such as %1 in the text, since no arguments
  // are passed to fill them.
  const DWORD length = ::FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, source,
                                        code, /* language */ 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Frees the system's buffer once the returned string has been copied from it.
  LocalMemory owner(buffer);
  return length == 0 || buffer == nullptr ? std::wstring() : std::wstring(buffer, length);
}

class WindowsMessageTable final : public MessageTable {
public:
  std::wstring system_message(std::uint32_t code) const override {
    return format_message(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code);
  }
  std::wstring ntstatus_message(std::uint32_t status) const override {
    Library ntdll(::LoadLibraryExW(L"ntdll.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
    if (!ntdll) return {};
    // NTSTATUS texts are in ntdll's message table; with both flags the module is searched first
    // and the system's table after it.
    return format_message(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE, ntdll.get(), status);
  }
};

// Set in an HRESULT that wraps an NTSTATUS: 0xC0000005 is carried as 0xD0000005, and clearing the
// bit gives the status back.
constexpr std::uint32_t kNtStatusBit = 0x10000000;

// System messages usually end in a line break, which would split the text from the code that
// follows it.
std::wstring trim_trailing_space(std::wstring text) {
  while (!text.empty()) {
    const wchar_t c = text.back();
    if (c != L' ' && c != L'\t' && c != L'\n' && c != L'\v' && c != L'\f' && c != L'\r') break;
    text.pop_back();
  }
  return text;
}

}  // namespace

SysError::SysError(std::string operation, std::int32_t code) noexcept : operation_(std::move(operation)), code_(code) {}

// Takes over the caller's reference without adding one; the destructor gives it back. `info` may
// be null.
SysError::SysError(std::string operation, std::int32_t code, IErrorInfo* info) noexcept
    : operation_(std::move(operation)), code_(code), info_(info) {}

SysError::SysError(const SysError& other) noexcept
    : operation_(other.operation_), code_(other.code_), info_(other.info_) {
  // Copies share one error object, and each holds a reference of its own for its destructor to
  // release.
  if (info_) info_->AddRef();
}

SysError& SysError::operator=(const SysError& other) noexcept {
  // The temporary takes its reference before the old object is released, and the move assignment
  // does the rest.
  if (this != &other) *this = SysError(other);
  return *this;
}

// Emptying the source keeps its destructor from releasing the reference that moved here.
SysError::SysError(SysError&& other) noexcept
    : operation_(std::move(other.operation_)), code_(other.code_), info_(std::exchange(other.info_, nullptr)) {}

SysError& SysError::operator=(SysError&& other) noexcept {
  // Without this test a self-move would release the very object it is about to keep.
  if (this != &other) {
    if (info_) info_->Release();
    operation_ = std::move(other.operation_);
    code_ = other.code_;
    info_ = std::exchange(other.info_, nullptr);
  }
  return *this;
}

SysError::~SysError() {
  if (info_) info_->Release();
}

SysError SysError::from_win32(std::string operation, std::uint32_t code) noexcept {
  return SysError(std::move(operation), hresult_from_win32(code));
}

// Must directly follow the failed call, before anything else can change the thread's last error.
SysError SysError::last(std::string operation) noexcept {
  const DWORD code = ::GetLastError();
  return from_win32(std::move(operation), code);
}

// The code is passed in because the lookups below may disturb the last error.
SysError SysError::with_error_info(std::string operation, std::uint32_t code) noexcept {
  IErrorInfo* info = nullptr;
  const auto get = com_function<decltype(&::GetErrorInfo)>("GetErrorInfo");
  // S_OK hands over a reference and takes the object off the thread, so a second call would find
  // none. Any other result means there is no object to attach.
  if (get == nullptr || get(0, &info) != S_OK) info = nullptr;
  return SysError(std::move(operation), hresult_from_win32(code), info);
}

// An object left by earlier COM work on this thread would otherwise be attached to an unrelated
// failure. Where COM was never used there is nothing to clear.
void clear_error_info() noexcept {
  if (const auto set = com_function<decltype(&::SetErrorInfo)>("SetErrorInfo")) set(0, nullptr);
}

const MessageTable& system_message_table() {
  static const WindowsMessageTable table;
  return table;
}

// Cast to unsigned so that a failure prints as its usual hex form: -2147024891 becomes 0x80070005,
// not a negative number.
std::string format_hresult(std::int32_t code) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(code)); }

// An error object rules out the table even if it has no text; only the hex code is shown then.
// Without one, 0xD0000005 has the NTSTATUS bit and is looked up as 0xC0000005, while 0x80070005
// goes to the system table unchanged.
std::string format_os_error(std::int32_t code, IErrorInfo* info, const MessageTable& table) {
  std::wstring message;
  if (info != nullptr) {
    message = error_info_description(info);
  } else {
    const auto unsigned_code = static_cast<std::uint32_t>(code);
    message = (unsigned_code & kNtStatusBit) ? table.ntstatus_message(unsigned_code & ~kNtStatusBit)
                                             : table.system_message(unsigned_code);
  }
  message = trim_trailing_space(std::move(message));
  if (message.empty()) return format_hresult(code);
  return fmt::format("{} ({})", to_utf8(message), format_hresult(code));
}

// Gives, for example, "RegGetValueW failed: Access is denied. (0x80070005)".
std::string format_sys_error(const SysError& error, const MessageTable& table) {
  return fmt::format("{} failed: {}", error.operation(), format_os_error(error.code(), error.error_info(), table));
}

void close_handle(HANDLE handle) noexcept {
  // Windows calls report "no handle" in either form. INVALID_HANDLE_VALUE is also the value of the
  // current process's pseudo handle, which needs no closing.
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
}

}  // namespace kc::sys
