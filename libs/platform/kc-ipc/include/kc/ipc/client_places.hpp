// The places of a pipe server's clients, and, for a server whose clients are
// several users' (the system service's), a share of them for each account.
//
// Anyone who may open a pipe may hold places on it; on the service's, every
// interactive user. So that one account cannot hold the places another needs,
// a client is judged by its account, read from its token through the pipe
// itself (ClientAccounts), never from a process id: at most `per_account`
// places are one account's at once, and a client beyond its account's share
// is let go at once, as one beyond the server's limit. A client that opened
// the pipe for identification (as the agent does) can be told at once; one
// that did not lets the system tell it only once it has written, so until its
// first frame it holds one of `unidentified` places that such clients share,
// and then takes its account's share, or goes.
//
// ClientPlaces: one per server, taken on its accepting thread and given back
// and moved on the clients' threads; any thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "kc/logging/peer_log.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::ipc {

// Who runs the client of a connected instance. Stateless; any thread.
class ClientAccounts {
public:
  virtual ~ClientAccounts() = default;
  // The client's account: its token user's SID as text ("S-1-5-21-…"), or
  // the SysError of the step that failed (ImpersonateNamedPipeClient fails
  // with ERROR_CANNOT_IMPERSONATE until a client that did not open the pipe
  // for identification has written).
  [[nodiscard]] virtual std::expected<std::string, sys::SysError> account_of(HANDLE pipe) const = 0;
};

// The system's, through the client's token (sys::ProcessIdentities::of_client).
const ClientAccounts& windows_client_accounts();

// The places one account may hold on the service's pipe at once: an agent of
// each of its sessions, with room for one that reconnects; and those clients
// that cannot be told yet share.
inline constexpr std::size_t ACCOUNT_CLIENTS = 4;
inline constexpr std::size_t UNIDENTIFIED_CLIENTS = 4;

struct AccountShares {
  std::size_t per_account = ACCOUNT_CLIENTS;
  std::size_t unidentified = UNIDENTIFIED_CLIENTS;
  // Outlives the server.
  const ClientAccounts* accounts = &windows_client_accounts();
  // What each account's connections may make the process log (peer_log.hpp).
  logging::PeerLogLimits log{};
};

class ClientPlaces;

// A place among a server's connected clients, held for as long as this
// lives: the account's, or one of those not told yet (no account).
class ClientSlot {
public:
  ClientSlot() noexcept = default;
  ClientSlot(ClientSlot&& other) noexcept;
  ClientSlot& operator=(ClientSlot&& other) noexcept;
  ~ClientSlot();
  [[nodiscard]] const std::optional<std::string>& account() const noexcept { return account_; }

private:
  friend class ClientPlaces;
  ClientSlot(std::shared_ptr<ClientPlaces> places, std::optional<std::string> account) noexcept;
  std::shared_ptr<ClientPlaces> places_;
  std::optional<std::string> account_;
};

class ClientPlaces : public std::enable_shared_from_this<ClientPlaces> {
public:
  // Without shares every client counts alike, its account unasked.
  ClientPlaces(std::size_t in_all, std::optional<AccountShares> shares);

  enum class Full : std::uint8_t { InAll, Account, Unidentified };
  struct Refusal {
    Full full;
    bool first;  // the first refusal of its kind (of its account's, for Account)
  };

  [[nodiscard]] std::size_t in_all() const noexcept { return in_all_; }
  [[nodiscard]] const std::optional<AccountShares>& shares() const noexcept { return shares_; }
  // A place for a client of this account, or for one not told yet (nothing).
  [[nodiscard]] std::expected<ClientSlot, Refusal> take(const std::optional<std::string>& account);
  // Moves a place held for a client not told yet to its account; it stays
  // as it was when the account's share is taken.
  [[nodiscard]] std::expected<void, Refusal> identify(ClientSlot& slot, const std::string& account);

private:
  friend class ClientSlot;
  void give_back(const std::optional<std::string>& account) noexcept;
  Refusal refusal(Full full, const std::string& account = {});

  const std::size_t in_all_;
  const std::optional<AccountShares> shares_;
  std::mutex mutex_;
  std::size_t taken_ = 0;
  std::size_t unidentified_ = 0;
  std::map<std::string, std::size_t, std::less<>> accounts_;  // only accounts that hold a place
  bool refused_in_all_ = false, refused_unidentified_ = false;
  std::set<std::string, std::less<>> refused_accounts_;
};

}  // namespace kc::ipc
