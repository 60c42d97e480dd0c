// Windows' Application event log: where the elevated code says what it could
// not write into its own log. That log lives in the machine data folder, so
// when the folder cannot be made its own nothing may be written there; the
// program data folder's other folders are the users' to change, and the
// install folder may not be there yet. The event log service keeps the
// records, so nothing here opens a file or follows a path.
//
// Events go out under the source "KESTALCoreService", which nobody registers:
// Event Viewer shows the text below "the following information was included
// with the event". Any user may add events to that log under any source name,
// this one too: an event says where to look, it proves nothing.
//
// Stateless; any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "kc/service/folder_security.hpp"

namespace kc::service {

// The event id, the exit code of a role whose data folder failed it.
inline constexpr unsigned short EVENT_DATA_FOLDER = 10;

// One error event at a time. The real one is `windows_event_log()`; tests
// keep the texts.
class EventLog {
public:
  virtual ~EventLog() = default;
  // One error event (id EVENT_DATA_FOLDER) with `text`; a refusal has nowhere to go.
  virtual void report_error(std::string_view text) = 0;
};

EventLog& windows_event_log();

// "the machine data folder could not be made its own", with the fields role
// ("install", "uninstall" or "service"), folder, error, and where they apply
// reason (a folder that is not the Administrators' own and could not be set
// aside), aside (where such a folder went) and left (the entries in it that
// could not be locked down or removed), in the form of a log line's text.
void report_folder_failure(EventLog& log, std::string_view role, const std::filesystem::path& folder,
                           const FolderFailure& failure);

}  // namespace kc::service
