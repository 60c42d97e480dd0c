/*
 * Picks what the process does from its first real argument: set up the service, remove it, or run
 * as it. The two setup roles finish directly with their own exit code, while the service role
 * hands a context to the dispatcher and returns once that does.
 */
#include "kc/service/program.hpp"

#include <memory>

#include "kc/service/body.hpp"
#include "kc/service/service_main.hpp"
#include "kc/service/setup.hpp"
#include "kc/sys/service.hpp"
#include "kc/sys/text.hpp"

namespace kc::service {

Role choose_role(std::span<const std::wstring> arguments) {
  if (arguments.size() < 2) return Role::Service;
  if (arguments[1] == L"--install") return Role::Install;
  if (arguments[1] == L"--uninstall") return Role::Uninstall;
  return Role::Service;
}

int service_program_main(std::span<const std::wstring> arguments) {
  switch (choose_role(arguments)) {
    case Role::Install: return install_system_service(windows_setup());
    case Role::Uninstall: return remove_system_service(windows_setup());
    case Role::Service: break;
  }
  // The context must be in place before run_dispatcher is called, and its ownership moves away
  // here.
  auto context = std::make_unique<ServiceContext>();
  context->name = kc::sys::to_wide(kc::sys::kServiceName);
  context->body = [](const StopSignal& stop) { return run_service(stop, windows_body()); };
  set_service_context(std::move(context));
  // Nothing is logged here: logging is set up only inside the service's body.
  return run_dispatcher() ? EXIT_OK : EXIT_NOT_A_SERVICE;
}

}  // namespace kc::service
