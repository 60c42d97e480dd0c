// The race for a pipe's name: clients that open the pipe and leave at once,
// beside a squatter that tries again and again to make the name its own with
// an access list open to everyone, for as long as asked. A server that ever
// leaves the name without an instance loses it. Used by the tests of the
// server and the agent, and by kc-windows-check on Windows.
#pragma once

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kc/ipc/client.hpp"
#include "kc/ipc/server.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"

namespace kc::ipc::testing {

// The squatter's access list: every account may open and serve the name.
inline constexpr std::string_view kOpenToEveryoneSddl = "D:(A;;GA;;;WD)";

// Whether a pipe's access list has an entry for everyone: the squatter's, not a server of this system's.
inline bool open_to_everyone(HANDLE pipe) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const sys::LocalMemory owned(descriptor);
  PSID world = nullptr;
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_WORLD_SID_AUTHORITY;
  if (!::AllocateAndInitializeSid(&authority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &world)) return false;
  bool found = false;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount && !found; ++i) {
    void* ace = nullptr;
    // Allowed and denied entries share their layout; the squatter's list has only the one.
    found = ::GetAce(dacl, i, &ace) &&
            ::EqualSid(reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart), world);
  }
  ::FreeSid(world);
  return found;
}

struct RaceParts {
  bool clients = true;   // three clients of this user
  bool squatter = true;  // the squatter, in this process
};

struct RaceResult {
  std::uint64_t visits = 0;    // clients' opens that succeeded
  std::uint64_t attempts = 0;  // the squatter's tries
  std::uint64_t taken = 0;     // tries that made the name the squatter's
};

inline RaceResult race_for_the_name(const std::string& pipe, std::chrono::milliseconds how_long, RaceParts parts = {}) {
  const std::wstring name = sys::to_wide(pipe);
  auto everyone = PipeSecurity::from_sddl(kOpenToEveryoneSddl);
  std::atomic<bool> over{false};
  std::atomic<std::uint64_t> visits{0}, attempts{0}, taken{0};
  std::vector<std::thread> threads;
  for (int k = 0; parts.clients && k < 3; ++k) {
    threads.emplace_back([&] {
      while (!over) {
        sys::Handle visit(::CreateFileW(name.c_str(), PIPE_CLIENT_ACCESS, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (visit) ++visits;
      }
    });
  }
  if (parts.squatter && everyone) {
    threads.emplace_back([&] {
      SECURITY_ATTRIBUTES attributes{sizeof attributes, everyone->descriptor(), FALSE};
      while (!over) {
        // Windows refuses a first instance of a name that exists. Wine: it is
        // made, and joins the existing pipe with that pipe's access list.
        sys::Handle squatter(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                                PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, &attributes));
        ++attempts;
        if (squatter && open_to_everyone(squatter.get())) ++taken;
      }
    });
  }
  std::this_thread::sleep_for(how_long);
  over = true;
  for (auto& t : threads) t.join();
  return {visits.load(), attempts.load(), taken.load()};
}

}  // namespace kc::ipc::testing
