// kc-windows-check: what only a real Windows enforces or reports, made visible
// for the checks of docs/windows-checklist.md. It changes no setting, serves
// nobody and sends nothing beyond the machine's own pipes.
//
//   kc-windows-check security          the service's access list and what this user may do with it,
//                                      the machine data folder's owner and access list, the install
//                                      folder, and both pipes of this session
//   kc-windows-check pipe <name>       opens a pipe as the interface and the agent do and describes it:
//                                      server, owner, label, the interface's check, whether it answers
//   kc-windows-check squat [--everyone] [--handoff] <name>
//                                      holds a pipe name first, as a squatter would, until Ctrl+C;
//                                      with --everyone its access list lets every account open it;
//                                      with --handoff a second process takes the pipe over and the
//                                      one that made it ends at once
//   kc-windows-check race [--clients-only | --squatter-only] <name> <seconds>
//                                      for that long, three clients open the pipe and leave at once
//                                      while a squatter tries to make the name its own; then says
//                                      whether it ever did and whether the server still answers
//   kc-windows-check crowd [--unidentified] <name> <count> <seconds>
//                                      for that long, holds <count> connections to the pipe as this
//                                      user: opened as the agent opens it, each asking for the module
//                                      list every 5 s (which also keeps the service from its idle
//                                      stop), or, --unidentified, opened without identification and
//                                      silent; one let go is opened again. Then says how many it
//                                      holds, against the share of one account on the service's pipe
//   kc-windows-check gpu               the display kernel's answers about GPU scheduling
//   kc-windows-check watch-settings    prints every setting change Windows announces, until Ctrl+C
//   kc-windows-check save-loop <dir>   replaces a store and a preferences file in <dir> without end
//   kc-windows-check check-saves <dir> after a power cut: whether both files are whole (only reads)
//
// save-loop and check-saves refuse the product's own folders (saves.hpp).
//
// A pipe <name> is "agent" (this session's), "agent:<session id>", "service",
// or a full name such as \\.\pipe\kestal-core.v1.2.
//
// Exit codes: 0 as expected, 1 something differs from what the product
// relies on (or the check could not be made), 2 a wrong command line or a
// product folder given to save-loop or check-saves.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kc/ipc/client.hpp"
#include "kc/ipc/pipe_name.hpp"
#include "kc/ipc/same_user_server.hpp"
#include "kc/ipc/server.hpp"
#include "kc/ipc/testing/name_race.hpp"
#include "kc/modules/display_kernel.hpp"
#include "kc/service/folder_security.hpp"
#include "kc/service/folders.hpp"
#include "kc/service/service_control.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/process.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/service.hpp"
#include "kc/sys/sys_error.hpp"
#include "kc/sys/text.hpp"
#include "saves.hpp"

namespace {

namespace fs = std::filesystem;
using kc::sys::to_utf8;
using kc::sys::to_wide;

constexpr int kAsExpected = 0;
constexpr int kDiffers = 1;
constexpr int kUsage = 2;

std::string error_text(DWORD code) { return kc::sys::format_os_error(kc::sys::hresult_from_win32(code)); }
std::string path_text(const fs::path& path) { return to_utf8(path.native()); }

bool elevated() {
  kc::sys::Handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
         elevation.TokenIsElevated != 0;
}

// ---- security descriptors ---------------------------------------------------

const GENERIC_MAPPING kFileMapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};

std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "?";
  kc::sys::LocalMemory owned(text);
  std::string out = to_utf8(text);
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use{};
  if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    out += domain_size > 0 ? fmt::format(" ({}\\{})", to_utf8(domain), to_utf8(name))
                           : fmt::format(" ({})", to_utf8(name));
  }
  return out;
}

std::string sddl_text(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts) {
  LPWSTR text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text, nullptr)) {
    return "(cannot be written as SDDL: " + error_text(::GetLastError()) + ")";
  }
  kc::sys::LocalMemory owned(text);
  return to_utf8(text);
}

struct Ace {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::string sid;
  auto operator<=>(const Ace&) const = default;
};

// The entries of an access list, generic rights mapped as the object's kind
// stores them (a pipe keeps "GA" as the file rights it stands for).
std::vector<Ace> aces_of(PACL acl, const GENERIC_MAPPING* mapping) {
  std::vector<Ace> out;
  if (acl == nullptr) return out;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(acl, i, &raw)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
      out.push_back({header->AceType, header->AceFlags, 0, "(an entry of another kind)"});
      continue;
    }
    // Allowed and denied entries share their layout.
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    ACCESS_MASK mask = ace->Mask;
    if (mapping != nullptr) ::MapGenericMask(&mask, const_cast<GENERIC_MAPPING*>(mapping));
    out.push_back({header->AceType, header->AceFlags, mask,
                   sid_text(reinterpret_cast<PSID>(const_cast<DWORD*>(&ace->SidStart)))});
  }
  std::sort(out.begin(), out.end());
  return out;
}

void print_aces(const std::vector<Ace>& aces) {
  for (const Ace& a : aces) {
    fmt::print("      {} 0x{:08X}{} {}\n", a.type == ACCESS_DENIED_ACE_TYPE ? "deny " : "allow", a.mask,
               a.flags != 0 ? fmt::format(" flags 0x{:02X}", a.flags) : std::string(), a.sid);
  }
}

struct Expected {
  std::string_view sddl;
  bool dacl_protected;
  const GENERIC_MAPPING* mapping;
};

// Prints the descriptor and whether its access list (and, where the expected
// text names one, its owner) is the one the product sets.
bool matches(PSECURITY_DESCRIPTOR actual, const Expected& expected) {
  SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION;
  PSID owner = nullptr;
  BOOL owner_defaulted = FALSE;
  if (expected.sddl.starts_with("O:") && ::GetSecurityDescriptorOwner(actual, &owner, &owner_defaulted) && owner) {
    parts |= OWNER_SECURITY_INFORMATION;
  }
  fmt::print("    as stored: {}\n", sddl_text(actual, parts));
  PSECURITY_DESCRIPTOR wanted = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(to_wide(expected.sddl).c_str(), SDDL_REVISION_1, &wanted,
                                                              nullptr)) {
    fmt::print("    the expected text {} does not convert: {}\n", expected.sddl, error_text(::GetLastError()));
    return false;
  }
  kc::sys::LocalMemory owned(wanted);
  PACL actual_dacl = nullptr, wanted_dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  ::GetSecurityDescriptorDacl(actual, &present, &actual_dacl, &defaulted);
  ::GetSecurityDescriptorDacl(wanted, &present, &wanted_dacl, &defaulted);
  const auto have = aces_of(actual_dacl, expected.mapping), want = aces_of(wanted_dacl, expected.mapping);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(actual, &control, &revision);
  bool ok = have == want;
  if (expected.dacl_protected && (control & SE_DACL_PROTECTED) == 0) {
    fmt::print("    DIFFERS: the access list is not protected, so the parent's entries reach it\n");
    ok = false;
  }
  if ((parts & OWNER_SECURITY_INFORMATION) != 0) {
    PSID wanted_owner = nullptr;
    ::GetSecurityDescriptorOwner(wanted, &wanted_owner, &owner_defaulted);
    if (wanted_owner && !::EqualSid(owner, wanted_owner)) {
      fmt::print("    DIFFERS: the owner is {}, expected {}\n", sid_text(owner), sid_text(wanted_owner));
      ok = false;
    }
  }
  if (have != want) {
    fmt::print("    DIFFERS from {}; entries found:\n", expected.sddl);
    print_aces(have);
    fmt::print("    entries expected:\n");
    print_aces(want);
  } else {
    fmt::print("    {} the product's {}\n", ok ? "ok: the same entries as" : "entries as in", expected.sddl);
  }
  return ok;
}

bool only_system_and_administrators(PSID owner, PACL dacl) {
  const auto trusted = [](PSID sid) {
    return ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
  };
  if (owner != nullptr && !trusted(owner)) return false;
  if (dacl == nullptr) return false;  // a null access list lets everyone in
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) return false;
    if (static_cast<const ACE_HEADER*>(raw)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if (!trusted(reinterpret_cast<PSID>(const_cast<DWORD*>(&ace->SidStart)))) return false;
  }
  return true;
}

std::string level_text(DWORD rid) {
  switch (rid) {
    case SECURITY_MANDATORY_UNTRUSTED_RID: return "Untrusted";
    case SECURITY_MANDATORY_LOW_RID: return "Low";
    case SECURITY_MANDATORY_MEDIUM_RID: return "Medium";
    case SECURITY_MANDATORY_HIGH_RID: return "High";
    case SECURITY_MANDATORY_SYSTEM_RID: return "System";
    default: return fmt::format("0x{:X}", rid);
  }
}

// The mandatory label of a system access list: its level and policy, or that
// there is none (Windows then takes the object as Medium).
std::string label_text(PACL sacl) {
  for (DWORD i = 0; sacl != nullptr && i < sacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(sacl, i, &raw) || static_cast<const ACE_HEADER*>(raw)->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) {
      continue;
    }
    const auto* ace = static_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(raw);
    const PSID sid = reinterpret_cast<PSID>(const_cast<DWORD*>(&ace->SidStart));
    std::string policy;
    if (ace->Mask & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP) policy += ", no write up";
    if (ace->Mask & SYSTEM_MANDATORY_LABEL_NO_READ_UP) policy += ", no read up";
    if (ace->Mask & SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP) policy += ", no execute up";
    return level_text(*::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1)) + policy;
  }
  return "none (taken as Medium)";
}

std::string label_text_of(std::string_view sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(to_wide(sddl).c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return "?";
  }
  kc::sys::LocalMemory owned(descriptor);
  PACL sacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  ::GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted);
  return label_text(sacl);
}

// ---- processes and pipes ------------------------------------------------------

std::string process_text(ULONG process_id) {
  DWORD session = 0;
  const std::string in_session =
      ::ProcessIdToSessionId(process_id, &session) ? fmt::format(", session {}", session) : std::string();
  kc::sys::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  const auto image = process ? kc::sys::process_image_path(process.get()) : std::nullopt;
  return fmt::format("process {}{} ({})", process_id, in_session, image ? *image : "image not readable");
}

std::optional<DWORD> service_process_id() {
  auto opened = kc::sys::open_service(SERVICE_QUERY_STATUS);
  if (!opened || !opened->has_value()) return std::nullopt;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx((*opened)->get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof(status), &needed) ||
      status.dwProcessId == 0) {
    return std::nullopt;
  }
  return status.dwProcessId;
}

struct PipeTarget {
  std::string name;
  std::optional<std::string> sddl;  // what the product's server sets on it
  bool service = false;
};

// An agent's pipe carries its own user's descriptor; another session's agent
// is compared with what this user's would carry.
std::optional<std::string> agent_sddl() {
  auto sddl = kc::ipc::own_agent_pipe_sddl();
  if (!sddl) return std::nullopt;
  return *sddl;
}

std::optional<PipeTarget> pipe_target(std::wstring_view argument) {
  const std::string text = to_utf8(argument);
  if (text == "service") {
    return PipeTarget{std::string(kc::ipc::SERVICE_PIPE_NAME), std::string(kc::ipc::SERVICE_PIPE_SDDL), true};
  }
  if (text == "agent") {
    auto name = kc::ipc::current_agent_pipe_name();
    if (!name) return std::nullopt;
    return PipeTarget{*name, agent_sddl()};
  }
  if (text.starts_with("agent:")) {
    const std::string digits = text.substr(6);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return PipeTarget{kc::ipc::agent_pipe_name(static_cast<std::uint32_t>(std::stoul(digits))), agent_sddl()};
  }
  if (text.starts_with(R"(\\.\pipe\)")) return PipeTarget{text, std::nullopt};
  return std::nullopt;
}

// Opens the pipe as the clients do (their access, identification only).
// Without read and write rights it is opened once more to read its descriptor
// alone.
kc::sys::Handle open_pipe(const std::wstring& name, bool& read_write, DWORD& error) {
  for (const DWORD access : {kc::ipc::PIPE_CLIENT_ACCESS, DWORD{READ_CONTROL | FILE_READ_ATTRIBUTES}}) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      kc::sys::Handle pipe(::CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING,
                                         SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
      if (pipe) {
        read_write = access == kc::ipc::PIPE_CLIENT_ACCESS;
        return pipe;
      }
      error = ::GetLastError();
      if (error != ERROR_PIPE_BUSY || !::WaitNamedPipeW(name.c_str(), 2000)) break;
    }
    if (error != ERROR_ACCESS_DENIED) break;
  }
  return {};
}

// A process that may open the pipe for any right at all holds an instance
// with it. Said for each right outside reading and writing: those that only
// the label's no execute up covers, one that no generic right of a file
// stands for, and whatever the system would grant.
bool any_right_opens(const std::wstring& name) {
  constexpr std::pair<DWORD, std::string_view> kRights[] = {
      {FILE_EXECUTE, "FILE_EXECUTE"},
      {SYNCHRONIZE, "SYNCHRONIZE"},
      {FILE_READ_ATTRIBUTES, "FILE_READ_ATTRIBUTES"},
      {FILE_DELETE_CHILD, "FILE_DELETE_CHILD"},
      {MAXIMUM_ALLOWED, "MAXIMUM_ALLOWED"},
  };
  bool opened = false;
  for (const auto& [access, what] : kRights) {
    kc::sys::Handle pipe(::CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING,
                                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    const DWORD error = pipe ? ERROR_SUCCESS : ::GetLastError();
    fmt::print("    with {} alone: {}\n", what, pipe ? "opened" : "refused, " + error_text(error));
    opened = opened || static_cast<bool>(pipe);
  }
  return opened;
}

bool describe_pipe(const PipeTarget& target) {
  fmt::print("  pipe {}\n", target.name);
  bool read_write = false;
  DWORD error = 0;
  kc::sys::Handle pipe = open_pipe(to_wide(target.name), read_write, error);
  if (!pipe) {
    if (error == ERROR_FILE_NOT_FOUND) {
      fmt::print("    not checked: nobody serves it now ({})\n", error_text(error));
    } else {
      fmt::print("    refused: {}\n", error_text(error));
      if (error == ERROR_ACCESS_DENIED && target.sddl && !target.service && any_right_opens(to_wide(target.name))) {
        fmt::print("    DIFFERS: the product's label refuses a process below Medium every right\n");
      }
    }
    return false;
  }
  fmt::print("    opened {}\n",
             read_write ? "for reading and writing" : "only to read its access list: no reading and writing");
  // The interface and the agent open the product's pipes as this did first.
  bool ok = read_write || !target.sddl;
  if (!ok) fmt::print("    DIFFERS: the product's clients open it for reading and writing, which this user may not\n");
  ULONG server = 0;
  if (::GetNamedPipeServerProcessId(pipe.get(), &server)) {
    fmt::print("    served by {}\n", process_text(server));
    if (target.service) {
      const auto service = service_process_id();
      const bool own = service && *service == server;
      fmt::print("    {}: the system service runs as {}\n", own ? "ok" : "DIFFERS",
                 service ? fmt::format("process {}", *service) : std::string("no process"));
      ok = ok && own;
    }
  } else {
    fmt::print("    the server's process is not known: {}\n", error_text(::GetLastError()));
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL sacl = nullptr;
  const DWORD read = ::GetSecurityInfo(
      pipe.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
      nullptr, nullptr, nullptr, &sacl, &descriptor);
  if (read != ERROR_SUCCESS) {
    fmt::print("    its access list cannot be read: {}\n", error_text(read));
    return false;
  }
  kc::sys::LocalMemory owned(descriptor);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner) {
    fmt::print("    owner {}\n", sid_text(owner));
  } else {
    fmt::print("    no owner\n");
  }
  const std::string label = label_text(sacl);
  fmt::print("    label {}\n", label);
  if (target.sddl) {
    ok = matches(descriptor, {*target.sddl, true, &kFileMapping}) && ok;
    if (!target.service) {
      const bool medium = label == label_text_of(*target.sddl);
      fmt::print("    {}: the product's label is {}\n", medium ? "ok" : "DIFFERS", label_text_of(*target.sddl));
      ok = ok && medium;
      // What the interface decides about it, from the same handle.
      const kc::ipc::SameUserServer check;
      const auto refused = check.refusal(pipe.get(), server);
      fmt::print("    the interface's check: {}\n", refused ? "refuses it (" + refused->text() + ")" : "talks to it");
    }
  }
  pipe.reset();
  // Whether the server answers a client such as this one (the agent drops a
  // client that is not its own user's, in its session, at Medium or above).
  auto hello = kc::ipc::open_client(target.name, kc::ipc::ClientOptions{.time_limit = std::chrono::seconds(5)});
  for (int attempt = 0; attempt < 5 && !hello && hello.error().wire_error() != nullptr &&
                        hello.error().wire_error()->io_error() != nullptr &&
                        hello.error().wire_error()->io_error()->code == ERROR_PIPE_BUSY;
       ++attempt) {
    ::WaitNamedPipeW(to_wide(target.name).c_str(), 2000);
    hello = kc::ipc::open_client(target.name, kc::ipc::ClientOptions{.time_limit = std::chrono::seconds(5)});
  }
  fmt::print("    hello: {}\n",
             hello ? "answered, version " + hello->agent_version() : "no answer, " + hello.error().text());
  return ok;
}

// ---- security -----------------------------------------------------------------

struct Right {
  DWORD access;
  std::string_view what;
  bool interactive_user;  // granted to an interactive user who is not elevated
};

constexpr Right kServiceRights[] = {
    {SERVICE_QUERY_STATUS, "query its state", true},
    {SERVICE_START, "start it", true},
    {SERVICE_STOP, "stop it", false},
    {SERVICE_CHANGE_CONFIG, "change its configuration", false},
    {DELETE, "delete it", false},
    {WRITE_DAC, "change its access list", false},
};

bool check_service(bool admin) {
  fmt::print("service {}\n", kc::sys::kServiceName);
  const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    fmt::print("  the service manager refuses a connection: {}\n", error_text(::GetLastError()));
    return false;
  }
  const std::wstring name = to_wide(kc::sys::kServiceName);
  bool ok = true;
  if (SC_HANDLE service = ::OpenServiceW(manager, name.c_str(), READ_CONTROL)) {
    DWORD needed = 0;
    ::QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed > 0 &&
        ::QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, buffer.data(), needed, &needed)) {
      ok = matches(buffer.data(), {kc::service::SERVICE_SDDL, false, nullptr});
    } else {
      fmt::print("  its access list cannot be read: {}\n", error_text(::GetLastError()));
      ok = false;
    }
    ::CloseServiceHandle(service);
  } else {
    const DWORD error = ::GetLastError();
    fmt::print("  {}\n", error == ERROR_SERVICE_DOES_NOT_EXIST ? "not installed: install it from the window first"
                                                               : "cannot be opened: " + error_text(error));
    ::CloseServiceHandle(manager);
    return false;
  }
  fmt::print("  what this {} shell may do with it:\n", admin ? "elevated" : "standard");
  for (const Right& right : kServiceRights) {
    SC_HANDLE service = ::OpenServiceW(manager, name.c_str(), right.access);
    const DWORD error = service == nullptr ? ::GetLastError() : ERROR_SUCCESS;
    if (service != nullptr) ::CloseServiceHandle(service);
    const bool granted = service != nullptr;
    const bool expected = admin || right.interactive_user;
    fmt::print("    {} {}: {}\n", granted == expected ? "ok     " : "DIFFERS", right.what,
               granted ? std::string("granted") : "refused, " + error_text(error));
    ok = ok && granted == expected;
  }
  ::CloseServiceHandle(manager);
  return ok;
}

bool check_data_folder(bool admin) {
  const fs::path folder = kc::service::machine_data_dir().data_dir;
  fmt::print("machine data folder {}\n", path_text(folder));
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read =
      ::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor);
  if (read == ERROR_FILE_NOT_FOUND || read == ERROR_PATH_NOT_FOUND) {
    fmt::print("  not there: install the service from the window first\n");
    return false;
  }
  if (read != ERROR_SUCCESS) {
    const bool as_expected = !admin && read == ERROR_ACCESS_DENIED;
    fmt::print("  {} its access list cannot be read: {}\n", as_expected ? "ok:" : "DIFFERS:", error_text(read));
    if (as_expected) fmt::print("  (run this in an elevated PowerShell to see it)\n");
    return as_expected;
  }
  kc::sys::LocalMemory owned(descriptor);
  if (!admin) fmt::print("  DIFFERS: a user who is not elevated could read it\n");
  bool ok = matches(descriptor, {kc::service::MACHINE_DATA_SDDL, true, &kFileMapping}) && admin;
  std::error_code walk_error;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, walk_error), end;
       !walk_error && it != end; it.increment(walk_error)) {
    PSID entry_owner = nullptr;
    PACL entry_dacl = nullptr;
    PSECURITY_DESCRIPTOR entry = nullptr;
    const DWORD got = ::GetNamedSecurityInfoW(it->path().c_str(), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &entry_owner,
                                              nullptr, &entry_dacl, nullptr, &entry);
    kc::sys::LocalMemory entry_owned(entry);
    const bool sound = got == ERROR_SUCCESS && only_system_and_administrators(entry_owner, entry_dacl);
    fmt::print("    {} {}: {}\n", sound ? "ok     " : "DIFFERS", path_text(it->path()),
               got == ERROR_SUCCESS ? sddl_text(entry, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)
                                    : error_text(got));
    ok = ok && sound;
  }
  return ok;
}

bool check_install_folder(bool admin) {
  const fs::path folder = kc::service::install_dir();
  fmt::print("install folder {}\n", path_text(folder));
  const fs::path probe = folder / L"kc-windows-check.probe";
  kc::sys::Handle file(::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  const DWORD error = file ? ERROR_SUCCESS : ::GetLastError();
  if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) {
    fmt::print("  not there: install the service from the window first\n");
    return false;
  }
  const bool ok = admin ? true : !file;
  fmt::print("  {} this {} shell {}\n", ok ? "ok:" : "DIFFERS:", admin ? "elevated" : "standard",
             file ? std::string("may write a file into it") : "may not write into it: " + error_text(error));
  return ok;
}

int run_security() {
  const bool admin = elevated();
  fmt::print("this shell is {}\n\n", admin ? "elevated" : "not elevated");
  bool ok = check_service(admin);
  fmt::print("\n");
  ok = check_data_folder(admin) && ok;
  fmt::print("\n");
  ok = check_install_folder(admin) && ok;
  fmt::print("\npipes of this session\n");
  for (const wchar_t* which : {L"agent", L"service"}) {
    const auto target = pipe_target(which);
    ok = target && describe_pipe(*target) && ok;
  }
  return ok ? kAsExpected : kDiffers;
}

int run_pipe(std::wstring_view argument) {
  const auto target = pipe_target(argument);
  if (!target) return kUsage;
  return describe_pipe(*target) ? kAsExpected : kDiffers;
}

// ---- squat ------------------------------------------------------------------------

// Every account may open and serve the name: the access list a careless or a
// hostile program gives it, which lets the product's clients in, where the
// system's default one keeps other users from writing to it.
constexpr std::string_view kEveryoneSddl = "D:(A;;GA;;;WD)";

// With `security` null, the system's default descriptor.
kc::sys::Handle create_instance(const std::wstring& name, DWORD flags, PSECURITY_DESCRIPTOR security) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security, /* inherit */ FALSE};
  return kc::sys::Handle(
      ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | flags,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, security != nullptr ? &attributes : nullptr));
}

int wait_for_clients(HANDLE pipe, bool everyone);

// Hands the pipe to a copy of this program, which waits for clients on it,
// and ends: the pipe then reports a server process that no longer runs, whose
// number Windows may give to any later process.
int hand_off(kc::sys::Handle pipe, bool everyone) {
  if (!::SetHandleInformation(pipe.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    fmt::print("cannot hand the pipe on: {}\n", error_text(::GetLastError()));
    return kDiffers;
  }
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" hold " +
                      std::to_wstring(reinterpret_cast<std::uintptr_t>(pipe.get())) +
                      (everyone ? L" --everyone" : L" --default");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, /* inherit */ TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
    fmt::print("cannot start the holder: {}\n", error_text(::GetLastError()));
    return kDiffers;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  fmt::print("made by process {}, which ends now; process {} holds the pipe\n", ::GetCurrentProcessId(),
             info.dwProcessId);
  std::fflush(stdout);
  return kAsExpected;
}

int run_hold(std::wstring_view handle, bool everyone) {
  const std::string digits = to_utf8(handle);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return kUsage;
  const auto pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(digits)));
  fmt::print("process {} holds the pipe\n", ::GetCurrentProcessId());
  return wait_for_clients(pipe, everyone);
}

int run_squat(std::wstring_view argument, bool everyone, bool handoff) {
  const auto target = pipe_target(argument);
  if (!target) return kUsage;
  const std::wstring name = to_wide(target->name);
  std::optional<kc::ipc::PipeSecurity> open_to_all;
  if (everyone) {
    auto security = kc::ipc::PipeSecurity::from_sddl(kEveryoneSddl);
    if (!security) {
      fmt::print("cannot make the access list {}: {}\n", kEveryoneSddl, security.error().text());
      return kDiffers;
    }
    open_to_all.emplace(std::move(*security));
    fmt::print("access list {}: every account may open the name\n", kEveryoneSddl);
  }
  PSECURITY_DESCRIPTOR security = open_to_all ? open_to_all->descriptor() : nullptr;
  kc::sys::Handle pipe = create_instance(name, FILE_FLAG_FIRST_PIPE_INSTANCE, security);
  if (pipe) {
    fmt::print("holding {} as its first instance: nobody served it\n", target->name);
  } else {
    const DWORD first_error = ::GetLastError();
    // A name someone serves refuses a first instance as access denied.
    if (first_error != ERROR_ACCESS_DENIED) {
      fmt::print("cannot make {}: {}\n", target->name, error_text(first_error));
      return kDiffers;
    }
    pipe = create_instance(name, 0, security);
    if (!pipe) {
      fmt::print(
          "refused: {} is served already ({}), and its access list keeps this user from serving beside it "
          "({})\n",
          target->name, error_text(first_error), error_text(::GetLastError()));
      return kAsExpected;
    }
    fmt::print("DIFFERS: {} is served already ({}), yet this user could add an instance beside its server\n",
               target->name, error_text(first_error));
  }
  if (handoff) return hand_off(std::move(pipe), everyone);
  return wait_for_clients(pipe.get(), everyone);
}

int wait_for_clients(HANDLE pipe, bool everyone) {
  fmt::print("waiting for clients; Ctrl+C ends it\n");
  std::fflush(stdout);
  for (;;) {
    if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
      fmt::print("waiting failed: {}\n", error_text(::GetLastError()));
      return kDiffers;
    }
    ULONG client = 0;
    const std::string who = ::GetNamedPipeClientProcessId(pipe, &client) ? process_text(client) : "unknown";
    if (everyone) {
      // Whether the client says anything before it leaves: one that checks
      // who serves the name sends nothing to a stranger, not even its hello.
      std::uint8_t bytes[64];
      DWORD read = 0;
      if (::ReadFile(pipe, bytes, sizeof bytes, &read, nullptr) && read > 0) {
        fmt::print("a client connected: {}; it sent {} bytes; let go without an answer\n", who, read);
      } else {
        fmt::print("a client connected: {}; it left without sending a byte\n", who);
      }
    } else {
      fmt::print("a client connected: {}; let go without an answer\n", who);
    }
    std::fflush(stdout);
    ::DisconnectNamedPipe(pipe);
  }
}

// ---- race -----------------------------------------------------------------------------

int run_race(std::wstring_view argument, std::wstring_view seconds_text, bool clients, bool squatter) {
  const auto target = pipe_target(argument);
  const std::string digits = to_utf8(seconds_text);
  if (!target || digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return kUsage;
  }
  fmt::print("{} {} for {} s\n", clients ? (squatter ? "clients and a squatter on" : "clients on") : "a squatter on",
             target->name, digits);
  std::fflush(stdout);
  const auto race = kc::ipc::testing::race_for_the_name(target->name, std::chrono::seconds(std::stoul(digits)),
                                                        {.clients = clients, .squatter = squatter});
  bool ok = race.taken == 0;
  if (clients) fmt::print("  {} client visits\n", race.visits);
  if (squatter) {
    fmt::print("  {}: {} of {} tries made the name the squatter's\n", ok ? "ok" : "DIFFERS", race.taken, race.attempts);
  }
  if (clients) {
    const kc::ipc::SameUserServer check;
    const kc::ipc::ClientOptions options{.server_check = &check, .time_limit = std::chrono::seconds(5)};
    auto client = kc::ipc::open_client(target->name, options);
    for (int attempt = 0; attempt < 20 && !client; ++attempt) {
      ::WaitNamedPipeW(to_wide(target->name).c_str(), 500);
      client = kc::ipc::open_client(target->name, options);
    }
    const bool answers = client && !kc::ipc::testing::open_to_everyone(client->pipe());
    fmt::print("  {}: {}\n", answers ? "ok" : "DIFFERS",
               client ? (answers ? "a later client meets the server's own pipe and its hello is answered"
                                 : "a later client meets a pipe open to everyone")
                      : "a later client is not answered: " + client.error().text());
    ok = ok && answers;
  }
  return ok ? kAsExpected : kDiffers;
}

// ---- crowd ----------------------------------------------------------------------------

// Whether the server still holds this end.
bool still_held(HANDLE end) {
  DWORD available = 0;
  return ::PeekNamedPipe(end, nullptr, 0, nullptr, &available, nullptr) != FALSE;
}

int run_crowd(std::wstring_view argument, std::wstring_view count_text, std::wstring_view seconds_text,
              bool unidentified) {
  const auto target = pipe_target(argument);
  const std::string count_digits = to_utf8(count_text), second_digits = to_utf8(seconds_text);
  const auto number = [](const std::string& digits, unsigned long most) -> unsigned long {
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    const unsigned long value = std::stoul(digits);
    return value <= most ? value : 0;
  };
  const unsigned long count = number(count_digits, 64), seconds = number(second_digits, 600);
  if (!target || count == 0 || seconds == 0) return kUsage;
  fmt::print("{} connections to {} for {} s, {}\n", count, target->name, seconds,
             unidentified ? "opened without identification, silent" : "opened as the agent opens it, asking");
  std::fflush(stdout);
  const std::wstring name = to_wide(target->name);
  std::vector<std::optional<kc::ipc::IpcClient>> told(count);
  std::vector<kc::sys::Handle> silent(count);
  std::uint64_t let_go = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto asked = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    for (std::size_t k = 0; k < count; ++k) {
      if (unidentified) {
        if (silent[k] && still_held(silent[k].get())) continue;
        if (silent[k]) ++let_go;
        silent[k] = kc::sys::Handle(
            ::CreateFileW(name.c_str(), kc::ipc::PIPE_CLIENT_ACCESS, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      } else if (!told[k]) {
        auto client = kc::ipc::open_client(target->name, kc::ipc::ClientOptions{.time_limit = std::chrono::seconds(5)});
        if (client) {
          told[k] = std::move(*client);
        } else {
          ++let_go;
        }
      }
    }
    if (!unidentified && std::chrono::steady_clock::now() - asked >= std::chrono::seconds(5)) {
      for (auto& client : told) {
        if (client && !kc::ipc::send_request(*client, kc::ipc::Request::ListModules{})) client.reset();
      }
      asked = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::size_t held = 0;
  for (std::size_t k = 0; k < count; ++k) {
    held += unidentified ? (silent[k] && still_held(silent[k].get())) : told[k].has_value();
  }
  const std::size_t share = unidentified ? kc::ipc::UNIDENTIFIED_CLIENTS : kc::ipc::ACCOUNT_CLIENTS;
  const bool ok = !target->service || held <= share;
  fmt::print(
      "  {}: this user holds {} of the {} connections ({} opens let go or dropped); the service's share {} is "
      "{}\n",
      ok ? "ok" : "DIFFERS", held, count, let_go, unidentified ? "of clients not told" : "of one account", share);
  return ok ? kAsExpected : kDiffers;
}

// ---- gpu ------------------------------------------------------------------------------

// The system's display kernel, with every answer printed on its way back.
class PrintingKernel final : public kc::modules::DisplayKernel {
public:
  kc::modules::kmt::Status enum_adapters2(kc::modules::kmt::EnumAdapters2* request) const override {
    const auto status = real_.enum_adapters2(request);
    fmt::print("D3DKMTEnumAdapters2: status 0x{:08X}, {} adapters\n", static_cast<std::uint32_t>(status),
               request->adapter_count);
    if (status >= 0 && request->adapters != nullptr) {
      for (ULONG i = 0; i < request->adapter_count; ++i) {
        const auto& a = request->adapters[i];
        fmt::print("  adapter {}: handle {}, LUID {:08X}-{:08X}, {} sources\n", i, a.adapter,
                   static_cast<std::uint32_t>(a.luid.HighPart), a.luid.LowPart, a.source_count);
      }
    }
    return status;
  }
  kc::modules::kmt::Status query_adapter_info(kc::modules::kmt::QueryAdapterInfo* request) const override {
    const auto status = real_.query_adapter_info(request);
    const auto bits = *static_cast<const std::uint32_t*>(request->private_data);
    fmt::print("D3DKMTQueryAdapterInfo(handle {}, WDDM 2.7 caps): status 0x{:08X}, bits 0x{:X} (scheduling {}, {})\n",
               request->adapter, static_cast<std::uint32_t>(status), status >= 0 ? bits : 0,
               status >= 0 && (bits & kc::modules::kmt::kHwSchSupported) ? "supported" : "not supported",
               status >= 0 && (bits & kc::modules::kmt::kHwSchEnabled) ? "on" : "off");
    return status;
  }
  kc::modules::kmt::Status close_adapter(const kc::modules::kmt::CloseAdapter* request) const override {
    return real_.close_adapter(request);
  }

private:
  const kc::modules::DisplayKernel& real_ = kc::modules::system_display_kernel();
};

int run_gpu() {
  const PrintingKernel kernel;
  const auto caps = kc::modules::gpu_scheduling_caps(kernel);
  fmt::print("what the gpu-scheduling module sees: {}, {}\n", caps.supported ? "supported" : "not supported",
             caps.enabled ? "switched on by an adapter" : "not switched on by any adapter");
  const auto value = kc::sys::read_registry_dword(kc::sys::Hive::LocalMachine,
                                                  R"(SYSTEM\CurrentControlSet\Control\GraphicsDrivers)", "HwSchMode");
  fmt::print("HwSchMode: {}\n", !value   ? kc::sys::format_sys_error(value.error())
                                : *value ? fmt::format("{}", **value)
                                         : std::string("absent"));
  return kAsExpected;
}

// ---- watch-settings -------------------------------------------------------------

std::string mouse_text() {
  int params[3] = {};
  if (!::SystemParametersInfoW(SPI_GETMOUSE, 0, params, 0)) return "unreadable";
  return fmt::format("{},{},{}", params[0], params[1], params[2]);
}

std::string light_theme_text() {
  const auto value = kc::sys::read_registry_dword(kc::sys::Hive::CurrentUser,
                                                  R"(Software\Microsoft\Windows\CurrentVersion\Themes\Personalize)",
                                                  "AppsUseLightTheme");
  return value && *value ? fmt::format("{}", **value) : std::string("absent");
}

LRESULT CALLBACK watch_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETTINGCHANGE) {
    const auto* area = reinterpret_cast<const wchar_t*>(lparam);
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    fmt::print("{:02}:{:02}:{:02}.{:03} WM_SETTINGCHANGE wParam 0x{:X} lParam {}; mouse {}, AppsUseLightTheme {}\n",
               now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, static_cast<std::uint64_t>(wparam),
               area != nullptr ? "\"" + to_utf8(area) + "\"" : std::string("null"), mouse_text(), light_theme_text());
    std::fflush(stdout);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

int run_watch_settings() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = watch_proc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"kc-windows-check-settings";
  if (!::RegisterClassExW(&window_class)) return kDiffers;
  // Top-level (not message-only): broadcasts reach top-level windows only.
  if (::CreateWindowExW(0, window_class.lpszClassName, L"kc-windows-check", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                        window_class.hInstance, nullptr) == nullptr) {
    return kDiffers;
  }
  fmt::print("mouse {} (thresholds and acceleration), AppsUseLightTheme {}; waiting, Ctrl+C ends it\n", mouse_text(),
             light_theme_text());
  std::fflush(stdout);
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return kAsExpected;
}

int usage() {
  fmt::print(stderr,
             "usage: kc-windows-check security | pipe <name> | squat [--everyone] [--handoff] <name> | "
             "race [--clients-only | --squatter-only] <name> <seconds> | "
             "crowd [--unidentified] <name> <count> <seconds> | gpu | watch-settings | "
             "save-loop <folder> | check-saves <folder>\n"
             "a pipe <name> is agent, agent:<session id>, service or \\\\.\\pipe\\...\n");
  return kUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::SetConsoleOutputCP(CP_UTF8);
  if (argc < 2) return usage();
  const std::wstring_view command = argv[1];
  int code = kUsage;
  if (argc == 2 && command == L"security") {
    code = run_security();
  } else if (argc == 3 && command == L"pipe") {
    code = run_pipe(argv[2]);
  } else if (argc >= 3 && argc <= 5 && command == L"squat") {
    bool everyone = false, handoff = false, known = true;
    for (int i = 2; i + 1 < argc; ++i) {
      const std::wstring_view option = argv[i];
      everyone = everyone || option == L"--everyone";
      handoff = handoff || option == L"--handoff";
      known = known && (option == L"--everyone" || option == L"--handoff");
    }
    if (known) code = run_squat(argv[argc - 1], everyone, handoff);
  } else if ((argc == 4 || argc == 5) && command == L"race") {
    const std::wstring_view option = argc == 5 ? argv[2] : L"";
    if (argc == 4 || option == L"--clients-only" || option == L"--squatter-only") {
      code = run_race(argv[argc - 2], argv[argc - 1], option != L"--squatter-only", option != L"--clients-only");
    }
  } else if ((argc == 5 || argc == 6) && command == L"crowd") {
    const bool unidentified = argc == 6 && std::wstring_view(argv[2]) == L"--unidentified";
    if (argc == 5 || unidentified) code = run_crowd(argv[argc - 3], argv[argc - 2], argv[argc - 1], unidentified);
  } else if (argc == 4 && command == L"hold") {
    code = run_hold(argv[2], std::wstring_view(argv[3]) == L"--everyone");
  } else if (argc == 2 && command == L"gpu") {
    code = run_gpu();
  } else if (argc == 2 && command == L"watch-settings") {
    code = run_watch_settings();
  } else if (argc == 3 && command == L"save-loop" && *argv[2] != L'\0') {
    return kc::windows_check::run_save_loop(argv[2], kc::windows_check::product_folders());
  } else if (argc == 3 && command == L"check-saves" && *argv[2] != L'\0') {
    return kc::windows_check::run_check_saves(argv[2], kc::windows_check::product_folders());
  }
  return code == kUsage ? usage() : code;
}
