/*
 * Compares the owner, access list and mandatory label that a pipe instance really carries with
 * those of the descriptor it was meant to have. of_descriptor reads the expected values and keeps
 * copies; differs reads those of an instance and returns nothing on a match, or else its owner and
 * access list as text. Both turn access lists into entries through entries_of, so that a generic
 * right and the file rights it stands for compare equal.
 */
#include "instance_security.hpp"

#include <aclapi.h>
#include <sddl.h>

#include "kc/sys/handle.hpp"
#include "kc/sys/process_identity.hpp"
#include "kc/sys/text.hpp"

namespace kc::ipc::detail {
namespace {

// The entries of an access list of the given kind (allowed and denied ones,
// or labels), in order; an entry of another layout is kept by its type alone.
std::vector<InstanceSecurity::Entry> entries_of(const ACL* acl, bool labels) {
  // The system stores mapped rights on an object, so GENERIC_ALL in a descriptor has to become
  // FILE_ALL_ACCESS before the two can match.
  GENERIC_MAPPING file{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  std::vector<InstanceSecurity::Entry> out;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(const_cast<ACL*>(acl), i, &raw)) break;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    const bool label = header->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE;
    if (label != labels) continue;
    InstanceSecurity::Entry entry{header->AceType, header->AceFlags, 0, {}};
    if (label || header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // These three share their layout.
      const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
      entry.mask = ace->Mask;
      // The mask of a label holds policy bits such as no-write-up, not access rights, so it is
      // left unmapped.
      if (!label) ::MapGenericMask(&entry.mask, &file);
      // SidStart is only the first part of the SID, which runs on past the end of the struct;
      // hence its address is taken.
      entry.sid = sys::sid_bytes(reinterpret_cast<PSID>(const_cast<DWORD*>(&ace->SidStart)));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return "none";
  const sys::LocalMemory owned(text);
  return sys::to_utf8(text);
}

std::string sddl_text(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts) {
  LPWSTR text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text, nullptr)) {
    return "?";
  }
  const sys::LocalMemory owned(text);
  return sys::to_utf8(text);
}

}  // namespace

std::expected<InstanceSecurity, sys::SysError> InstanceSecurity::of_descriptor(PSECURITY_DESCRIPTOR descriptor) {
  InstanceSecurity security;
  PSID owner = nullptr;
  PACL dacl = nullptr, sacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  // These calls hand out pointers into the descriptor, not copies to be freed.
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
      !::GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted)) {
    return std::unexpected(sys::SysError::last("GetSecurityDescriptorOwner"));
  }
  if (owner != nullptr) {
    security.owner_ = sys::sid_bytes(owner);
  } else {
    auto assigned = sys::own_default_owner();
    if (!assigned) return std::unexpected(std::move(assigned.error()));
    security.owner_ = std::move(*assigned);
  }
  security.access_ = entries_of(dacl, /* labels */ false);
  // A descriptor without a label leaves it to the system.
  if (auto labels = entries_of(sacl, /* labels */ true); !labels.empty()) security.label_ = std::move(labels);
  return security;
}

std::optional<InstanceSecurity::Found> InstanceSecurity::differs(HANDLE instance) const {
  PSID owner = nullptr;
  PACL dacl = nullptr, sacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = ::GetSecurityInfo(
      instance, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
      &owner, /* group */ nullptr, &dacl, &sacl, &descriptor);
  // Unreadable is not the server's own either.
  if (read != ERROR_SUCCESS) return Found{"unreadable (" + std::to_string(read) + ")", "unreadable"};
  // Frees the descriptor on return; owner, dacl and sacl point into it and must not be used after
  // that.
  const sys::LocalMemory owned(descriptor);
  // Entries are compared in order, so the same entries in another order count as a difference.
  // Without an expected label the instance's own is not looked at.
  if (sys::sid_bytes(owner) == owner_ && entries_of(dacl, false) == access_ &&
      (!label_ || entries_of(sacl, true) == *label_)) {
    return std::nullopt;
  }
  return Found{sid_text(owner), sddl_text(descriptor, DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION)};
}

}  // namespace kc::ipc::detail
