#include "kc/logging/log.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "dispatch.hpp"
#include "kc/logging/init.hpp"
#include "kc/logging/peer_log.hpp"
#include "kc/text/utf8.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kc::logging {
namespace {

std::atomic<Subscriber*> g_installed{nullptr};

std::mutex g_override_mutex;
std::shared_ptr<Subscriber> g_override;
std::atomic<bool> g_overridden{false};

std::shared_ptr<Subscriber> current_override() {
  if (!g_overridden.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(g_override_mutex);
  return g_override;
}

#ifdef _WIN32
// Each thread's name in a fiber-local slot of Windows', freed as the thread
// ends. Not thread_local: with this toolchain that goes through winpthreads,
// whose state for threads it did not start (the pipe server's, made by
// CreateThread) corrupted the heap when many of them came and went at once.
void WINAPI free_thread_name(void* name) { delete static_cast<std::string*>(name); }
const DWORD g_name_slot = ::FlsAlloc(free_thread_name);

const std::string* own_thread_name() {
  return g_name_slot == FLS_OUT_OF_INDEXES ? nullptr : static_cast<const std::string*>(::FlsGetValue(g_name_slot));
}

void set_own_thread_name(std::string_view name) {
  if (g_name_slot == FLS_OUT_OF_INDEXES) return;
  auto* held = static_cast<std::string*>(::FlsGetValue(g_name_slot));
  if (held != nullptr) {
    held->assign(name);
  } else if (!::FlsSetValue(g_name_slot, held = new std::string(name))) {
    delete held;
  }
}

// The peer scope a thread serves, in a slot of its own for the same reason.
const DWORD g_scope_slot = ::FlsAlloc(nullptr);

PeerScope* own_peer_scope() {
  return g_scope_slot == FLS_OUT_OF_INDEXES ? nullptr : static_cast<PeerScope*>(::FlsGetValue(g_scope_slot));
}

void set_own_peer_scope(PeerScope* scope) {
  if (g_scope_slot != FLS_OUT_OF_INDEXES) ::FlsSetValue(g_scope_slot, scope);
}

// Static initialisation runs on the main thread, before main.
const DWORD g_main_thread = ::GetCurrentThreadId();
bool on_main_thread() { return ::GetCurrentThreadId() == g_main_thread; }
#else
thread_local std::string t_thread_name;
const std::string* own_thread_name() { return &t_thread_name; }
void set_own_thread_name(std::string_view name) { t_thread_name = std::string(name); }
thread_local PeerScope* t_peer_scope = nullptr;
PeerScope* own_peer_scope() { return t_peer_scope; }
void set_own_peer_scope(PeerScope* scope) { t_peer_scope = scope; }

const std::thread::id g_main_thread = std::this_thread::get_id();
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }
#endif

}  // namespace

namespace detail {

void set_override(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(subscriber);
  g_overridden.store(g_override != nullptr, std::memory_order_release);
}

PeerScope* peer_scope() { return own_peer_scope(); }
void set_peer_scope(PeerScope* scope) { set_own_peer_scope(scope); }

void emit_unscoped(const Event& event) {
  if (auto capture = current_override()) {
    capture->record(event);
    return;
  }
  Subscriber* s = g_installed.load(std::memory_order_acquire);
  if (s != nullptr && s->enabled(event.level, event.target)) s->record(event);
}

}  // namespace detail

bool install_subscriber(std::unique_ptr<Subscriber> subscriber) {
  Subscriber* expected = nullptr;
  if (!g_installed.compare_exchange_strong(expected, subscriber.get(), std::memory_order_acq_rel)) return false;
  subscriber.release();  // lives as long as the process
  return true;
}

namespace {

// The short escapes of a debug string.
std::optional<std::string_view> short_escape(char32_t c) {
  switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\0': return "\\0";
    default: return std::nullopt;
  }
}

// C0, DEL and C1 controls, and the separators that some viewers break lines at.
bool is_escaped(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

}  // namespace

void append_escaped(std::string& out, std::string_view text, bool in_quotes) {
  for (std::size_t i = 0; i < text.size();) {
    const text::Utf8Step step = text::next_utf8(text, i);
    const char32_t c = step.code_point;
    if (!step.valid) {
      text::append_utf8(out, text::kReplacementCharacter);
    } else if (const auto escape = short_escape(c)) {
      out += *escape;
    } else if (is_escaped(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else if (in_quotes && (c == '"' || c == '\\')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else {
      out.append(text.substr(i, step.length));
    }
    i += step.length;
  }
}

bool needs_escapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const text::Utf8Step step = text::next_utf8(text, i);
    if (!step.valid || is_escaped(step.code_point)) return true;
    i += step.length;
  }
  return false;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  append_escaped(out, text, /* in_quotes */ true);
  out.push_back('"');
  return out;
}

std::string cut_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  std::size_t end = max_bytes > kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
  // Back to the start of the character it would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += kEllipsis;
  return out;
}

bool enabled(Level level, std::string_view target) {
  if (current_override()) return true;
  const Subscriber* s = g_installed.load(std::memory_order_acquire);
  return s != nullptr && s->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  const Event event{level, target, message, fields};
  // What the filter drops costs a peer nothing.
  if (PeerScope* scope = own_peer_scope(); scope != nullptr && enabled(level, target)) {
    scope->pass(event);
    return;
  }
  detail::emit_unscoped(event);
}

void set_thread_name(std::string_view name) {
  set_own_thread_name(name);
#ifdef _WIN32
  // SetThreadDescription exists from Windows 10 1607 on, and MinGW does not declare it.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) {
    std::wstring wide(name.begin(), name.end());  // thread names are ASCII
    set_description(::GetCurrentThread(), wide.c_str());
  }
#endif
}

std::string thread_name() {
  if (const std::string* name = own_thread_name(); name != nullptr && !name->empty()) return *name;
  return on_main_thread() ? "main" : "unnamed";
}

void log_panic(std::string_view description) {
  // Whatever peer the thread serves: the last word of a process is always written.
  const std::string message = fmt::format("panic: {}", description);
  const std::vector<Field> fields{quoted("thread", thread_name())};
  detail::emit_unscoped(Event{Level::Error, "kc_logging", message, fields});
}

[[noreturn]] void end_process_after_panic() {
  // Exit code 3, as abort() gives on Windows, but without the C runtime's
  // message box or its text on the standard error stream.
  std::_Exit(3);
}

void panic(std::string_view message, std::source_location where) {
  log_panic(format_panic_info(where.file_name(), where.line(), where.column(), message));
  end_process_after_panic();
}

}  // namespace kc::logging
