// A module that owns one registry DWORD: capture and revert go through the
// declared-value machinery, apply writes the optimal number.
#pragma once

#include "catalogue.hpp"
#include "kc/modules/declared_values.hpp"

namespace kc::modules::detail {

class DeclaredValueModule : public CatalogueModule {
public:
  constexpr DeclaredValueModule(const CatalogueEntry& entry, const DeclaredValue& value) noexcept
      : CatalogueModule(entry), value_(value) {}

  std::expected<json::Value, module_api::ModuleError> capture() const override {
    return capture_declared_values(std::span(&value_, 1));
  }
  std::expected<void, module_api::ModuleError> apply() const override;
  std::expected<void, module_api::ModuleError> revert(const json::Value& record) const override {
    return restore_declared_values(record, std::span(&value_, 1));
  }

protected:
  // The value as it stands now; nothing when it (or its key) is absent.
  std::expected<std::optional<std::uint32_t>, module_api::ModuleError> read() const;
  [[nodiscard]] std::uint32_t optimal() const noexcept { return value_.optimal; }

private:
  const DeclaredValue& value_;
};

}  // namespace kc::modules::detail
