/*
 * Counts the clients being served and refuses one more when a limit is reached: in all, per
 * account, or among those not yet identified. take hands out a ClientSlot, identify moves it from
 * the unidentified count to an account's, and the slot's destructor gives the place back. The
 * counts and the record of past refusals share one mutex. A slot holds a shared_ptr to its
 * ClientPlaces, which therefore outlives the last slot.
 */
#include "kc/ipc/client_places.hpp"

#include <sddl.h>

#include <utility>

#include "kc/sys/handle.hpp"
#include "kc/sys/process_identity.hpp"
#include "kc/sys/text.hpp"

namespace kc::ipc {
namespace {

class WindowsClientAccounts final : public ClientAccounts {
public:
  std::expected<std::string, sys::SysError> account_of(HANDLE pipe) const override {
    auto client = sys::windows_process_identities().of_client(pipe);
    if (!client) return std::unexpected(std::move(client.error()));
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(client->user.data(), &text)) {
      return std::unexpected(sys::SysError::last("ConvertSidToStringSidW"));
    }
    // The conversion allocates the string with LocalAlloc; this frees it once the return value has
    // been built.
    const sys::LocalMemory owned(text);
    return sys::to_utf8(text);
  }
};

}  // namespace

const ClientAccounts& windows_client_accounts() {
  static const WindowsClientAccounts accounts;
  return accounts;
}

ClientSlot::ClientSlot(std::shared_ptr<ClientPlaces> places, std::optional<std::string> account) noexcept
    : places_(std::move(places)), account_(std::move(account)) {}

// A moved-from shared_ptr is empty, so the source's destructor gives nothing back.
ClientSlot::ClientSlot(ClientSlot&& other) noexcept
    : places_(std::move(other.places_)), account_(std::move(other.account_)) {}

ClientSlot& ClientSlot::operator=(ClientSlot&& other) noexcept {
  if (this != &other) {
    // The place held so far goes back first, or it would stay counted.
    if (places_) places_->give_back(account_);
    places_ = std::move(other.places_);
    account_ = std::move(other.account_);
  }
  return *this;
}

ClientSlot::~ClientSlot() {
  if (places_) places_->give_back(account_);
}

ClientPlaces::ClientPlaces(std::size_t in_all, std::optional<AccountShares> shares)
    : in_all_(in_all), shares_(std::move(shares)) {}

// Called with mutex_ held. The flag first is true once for each of the two overall limits and once
// for each account, over the life of the object.
ClientPlaces::Refusal ClientPlaces::refusal(Full full, const std::string& account) {
  bool first = false;
  switch (full) {
    case Full::InAll: first = !std::exchange(refused_in_all_, true); break;
    case Full::Unidentified: first = !std::exchange(refused_unidentified_, true); break;
    case Full::Account: first = refused_accounts_.insert(account).second; break;
  }
  return {full, first};
}

std::expected<ClientSlot, ClientPlaces::Refusal> ClientPlaces::take(const std::optional<std::string>& account) {
  std::lock_guard lock(mutex_);
  if (taken_ >= in_all_) return std::unexpected(refusal(Full::InAll));
  if (shares_ && !account && unidentified_ >= shares_->unidentified) {
    return std::unexpected(refusal(Full::Unidentified));
  }
  if (shares_ && account) {
    auto held = accounts_.find(*account);
    if (held != accounts_.end() && held->second >= shares_->per_account) {
      return std::unexpected(refusal(Full::Account, *account));
    }
    if (held == accounts_.end()) held = accounts_.emplace(*account, 0).first;
    ++held->second;
  } else if (shares_) {
    ++unidentified_;
  }
  ++taken_;
  // shared_from_this needs this object to be owned by a shared_ptr. Without shares the account is
  // dropped, since nothing was counted under it.
  return ClientSlot(shared_from_this(), shares_ ? account : std::nullopt);
}

std::expected<void, ClientPlaces::Refusal> ClientPlaces::identify(ClientSlot& slot, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (!shares_ || slot.account_) return {};
  auto held = accounts_.find(account);
  if (held != accounts_.end() && held->second >= shares_->per_account) {
    return std::unexpected(refusal(Full::Account, account));
  }
  if (held == accounts_.end()) held = accounts_.emplace(account, 0).first;
  ++held->second;
  --unidentified_;
  slot.account_ = account;
  return {};
}

void ClientPlaces::give_back(const std::optional<std::string>& account) noexcept {
  std::lock_guard lock(mutex_);
  --taken_;
  if (!shares_) return;
  if (!account) {
    --unidentified_;
    return;
  }
  // An account's entry goes with its last slot, so the map does not grow with clients that have
  // left.
  if (auto held = accounts_.find(*account); held != accounts_.end() && --held->second == 0) accounts_.erase(held);
}

}  // namespace kc::ipc
