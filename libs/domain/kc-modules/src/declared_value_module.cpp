/*
 * Writes and reads the single registry DWORD that a module declares, passing system errors on as
 * module errors.
 */
#include "declared_value_module.hpp"

namespace kc::modules::detail {

std::expected<void, module_api::ModuleError> DeclaredValueModule::apply() const {
  auto written =
      sys::set_registry_value(value_.hive, value_.key, value_.name, REG_DWORD, sys::dword_bytes(value_.optimal));
  if (!written) return std::unexpected(module_api::ModuleError(std::move(written.error())));
  return {};
}

std::expected<std::optional<std::uint32_t>, module_api::ModuleError> DeclaredValueModule::read() const {
  auto value = sys::read_registry_dword(value_.hive, value_.key, value_.name);
  // Only a failed read is an error; an absent value is a success holding an empty optional, which
  // the deriving module interprets.
  if (!value) return std::unexpected(module_api::ModuleError(std::move(value.error())));
  return *value;
}

}  // namespace kc::modules::detail
