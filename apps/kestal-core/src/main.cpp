// kestal-core: the agent. Start-up in a fixed order, then the pipe server on
// its own thread, started again whenever it stops, and the main thread's
// message loop (or, headless, an endless wait). After an installer switch the
// hook's exit code (kc/hooks/hooks.hpp: 0; 1 when an install could not
// register the start with Windows; 3 when an uninstall could not restore what
// was changed; 5 when it went on, keeping some originals in a file); 0 for a
// second instance and at the end of the loop; 1 with
// "Error: ..." on standard error for a start-up
// failure.
#include <windows.h>
// (after windows.h, which it needs)
#include <shellapi.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "kc/agent/clock.hpp"
#include "kc/agent/flags.hpp"
#include "kc/agent/handler.hpp"
#include "kc/agent/launcher.hpp"
#include "kc/agent/pipe_server.hpp"
#include "kc/agent/service_control.hpp"
#include "kc/agent/service_link.hpp"
#include "kc/agent/single_instance.hpp"
#include "kc/agent/system_load.hpp"
#include "kc/engine/engine.hpp"
#include "kc/hooks/hooks.hpp"
#include "kc/hooks/install_folder.hpp"
#include "kc/i18n/app_dirs.hpp"
#include "kc/ipc/pipe_name.hpp"
#include "kc/ipc/same_user_server.hpp"
#include "kc/ipc/server.hpp"
#include "kc/logging/init.hpp"
#include "kc/logging/log.hpp"
#include "kc/modules/modules.hpp"
#include "kc/netdiag/internet_target.hpp"
#include "kc/netdiag/windows_net_system.hpp"
#include "kc/sys/library.hpp"
#include "kc/sys/process.hpp"
#include "kc/sys/sys_error.hpp"
#include "kc/sys/text.hpp"
#include "kc/tray/tray.hpp"

namespace {

constexpr std::string_view kTarget = "kestal_core";
constexpr std::string_view kVersion = "0.2.0";

using StartupError = std::string;

std::vector<std::string> arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(kc::sys::to_utf8(argv[i]));
  ::LocalFree(argv);
  return args;
}

std::shared_ptr<const kc::agent::AgentHandler> make_handler(const kc::i18n::AppDirs& dirs) {
  kc::agent::AgentParts parts{
      kc::engine::open_engine(dirs.data_dir, kc::modules::modules_for_scope(kc::module_api::Scope::User)),
      kc::modules::modules_for_scope(kc::module_api::Scope::System),
      std::make_shared<kc::netdiag::NetDiag>(kc::netdiag::make_windows_net_system(), kc::netdiag::INTERNET_TARGET),
      std::make_unique<kc::agent::ServiceLink>(kc::agent::windows_service_control(),
                                               kc::agent::make_service_pipe(std::string(kc::ipc::SERVICE_PIPE_NAME)),
                                               kc::agent::steady_clock()),
      &kc::agent::windows_system_load(),
      &kc::agent::steady_clock(),
  };
  return std::make_shared<const kc::agent::AgentHandler>(std::move(parts));
}

void agent_pipe_thread_main(std::string pipe_name, std::shared_ptr<const kc::ipc::PipeSecurity> security,
                            std::shared_ptr<const kc::agent::AgentHandler> handler) {
  kc::logging::set_thread_name("ipc-accept");
  // Only this user's own processes in this session are served; the pipe's
  // access list keeps other users out, this check other sessions and levels.
  const auto check = std::make_shared<const kc::ipc::SameUserClient>();
  kc::agent::keep_serving([&] { return kc::ipc::serve_pipe(pipe_name, *security, handler, check); },
                          kc::agent::steady_clock());
}

std::expected<int, StartupError> agent_main() {
  const std::vector<std::string> args = arguments();
  // The setup's first step, before anything is put in the folder or run from it.
  if (const auto prepared = kc::hooks::handle_prepare_folder_switch(args)) {
    kc::sys::end_process(static_cast<unsigned>(*prepared));
  }
  if (const auto stopped = kc::hooks::handle_stop_copies_switch(args)) return *stopped;
  if (const auto hook_exit = kc::hooks::handle_installer_switches(args)) return *hook_exit;
  const kc::agent::Flags flags = kc::agent::parse_flags(args);
  const kc::i18n::AppDirs dirs = kc::i18n::data_dirs();

  // Before logging: setting up the log empties agent.log, which a running
  // agent is still writing.
  auto claimed = kc::agent::claim_single_instance(kc::agent::kAgentMutexName);
  if (!claimed) return std::unexpected(kc::sys::format_sys_error(claimed.error()));
  if (!claimed->has_value()) {
    if (!flags.background) kc::agent::start_ui();
    return 0;
  }
  kc::sys::Handle instance = std::move(**claimed);

  kc::logging::init_logging("agent", dirs.data_dir);
  kc::logging::info(kTarget, "agent starting",
                    {kc::logging::quoted("version", kVersion), kc::logging::debug_form("flags", debug_text(flags))});

  auto handler = make_handler(dirs);

  auto sddl = kc::ipc::own_agent_pipe_sddl();
  if (!sddl) return std::unexpected(sddl.error().text());
  auto security = kc::ipc::PipeSecurity::from_sddl(*sddl);
  if (!security) return std::unexpected(security.error().text());
  auto pipe_name = kc::ipc::current_agent_pipe_name();
  if (!pipe_name) return std::unexpected(kc::sys::format_sys_error(pipe_name.error()));
  try {
    std::thread(agent_pipe_thread_main, std::move(*pipe_name),
                std::make_shared<const kc::ipc::PipeSecurity>(std::move(*security)), handler)
        .detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }

  if (!flags.background) kc::agent::start_ui();

  if (flags.headless) {
    for (;;) ::SleepEx(INFINITE, TRUE);
  }

  kc::tray::TrayActions actions{
      [] { kc::agent::start_ui(); },
      [handler]() -> std::optional<std::string> {
        const kc::ipc::Response reply = handler->handle_request(kc::ipc::Request::RevertAll{});
        if (const auto* failed = std::get_if<kc::ipc::Response::Error>(&reply)) {
          return kc::ipc::debug_text(failed->error);
        }
        return std::nullopt;
      },
      [] { ::PostQuitMessage(0); },
  };
  auto tray = kc::tray::create_tray(dirs.config_dir, std::move(actions));
  if (!tray) return std::unexpected(kc::sys::format_sys_error(tray.error()));

  // The tray's exit item posts WM_QUIT.
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }

  tray->reset();
  kc::logging::info(kTarget, "agent exiting");
  instance.reset();
  return 0;
}

void write_error(const std::string& text) {
  // No console: the text is seen only when standard error is redirected.
  const HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
  const std::string line = "Error: " + text + "\n";
  DWORD written = 0;
  ::WriteFile(stream, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // First: the Run key starts this program at every logon, and its hooks run
  // it for the setup; a library loaded later by its name alone comes from the
  // system folder, never from beside the program.
  if (auto restricted = kc::sys::restrict_dll_search(); !restricted) {
    write_error(kc::sys::format_sys_error(restricted.error()));
    kc::sys::end_process(1);
  }
  const auto result = agent_main();
  if (!result) write_error(result.error());
  // Not back into the C runtime: its exit handlers and static destructors
  // would run beside the pipe and diagnostics threads, which may be at work.
  kc::sys::end_process(result ? static_cast<unsigned>(*result) : 1u);
}
