/*
 * Turns a data folder failure into one line of text and writes it as an error event.
 * report_folder_failure builds the line and hands it to the EventLog it is given;
 * windows_event_log supplies the one that writes to the Windows event log. Neither step returns a
 * result, so a caller never learns whether the event was written.
 */
#include "kc/service/event_log.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "kc/logging/init.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/service.hpp"
#include "kc/sys/text.hpp"

namespace kc::service {
namespace {

using kc::logging::display;

using EventSource = kc::sys::UniqueHandle<kc::sys::NullableTraits<HANDLE, &::DeregisterEventSource>>;

class WindowsEventLog final : public EventLog {
public:
  // The source is registered for this one call and deregistered on return, so no state is kept
  // between reports.
  void report_error(std::string_view text) override {
    const std::wstring source = kc::sys::to_wide(kc::sys::kServiceName);
    const EventSource log(::RegisterEventSourceW(/* this machine */ nullptr, source.c_str()));
    if (!log) return;
    const std::wstring wide = kc::sys::to_wide(text);
    // ReportEventW reads the text through this pointer, so `wide` must outlive the call.
    const wchar_t* strings[] = {wide.c_str()};
    (void)::ReportEventW(log.get(), EVENTLOG_ERROR_TYPE, /* category */ 0, EVENT_DATA_FOLDER, /* user */ nullptr,
                         /* strings */ 1, /* data size */ 0, strings, /* data */ nullptr);
  }
};

}  // namespace

EventLog& windows_event_log() {
  // Built on the first call, and only once even when threads race for it.
  static WindowsEventLog log;
  return log;
}

void report_folder_failure(EventLog& log, std::string_view role, const std::filesystem::path& folder,
                           const FolderFailure& failure) {
  std::vector<kc::logging::Field> fields{display("role", role), display("folder", kc::sys::to_utf8(folder.native()))};
  if (failure.untrusted_in_place) {
    fields.push_back(display("reason", "it is not the Administrators' own and could not be set aside"));
  }
  fields.push_back(display("error", kc::sys::format_sys_error(failure.error)));
  if (failure.set_aside) fields.push_back(display("aside", kc::sys::to_utf8(failure.set_aside->path.native())));
  if (!failure.left.empty()) {
    std::string left;
    // The separator goes before each path but the first: C:\a and C:\b give "C:\a, C:\b".
    for (const auto& path : failure.left) left += (left.empty() ? "" : ", ") + kc::sys::to_utf8(path.native());
    fields.push_back(display("left", left));
  }
  log.report_error(kc::logging::format_message("the machine data folder could not be made its own", fields));
}

}  // namespace kc::service
