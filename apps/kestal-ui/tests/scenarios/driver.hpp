// Driving the real interface under Wine and Xvfb, for the end-to-end tests:
// the layout record it writes when KESTAL_UI_LAYOUT_DUMP names a file, real
// input through the X server (xdotool), and captures of the screen.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kc/sys/testing/child_process.hpp"
#include "kc/sys/testing/eventually.hpp"
#include "kc/ui-render/offscreen.hpp"

namespace kc::ui_app::e2e {

// True once `done()` holds; false when it still does not at the shared
// deadline, which only bounds a hang (the suite runs on loaded machines).
using kc::sys::testing::eventually;
using kc::sys::testing::kPatience;

// A whole file's bytes; empty when it cannot be read.
std::string file_text(const std::filesystem::path& path);

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
};

// One frame of the layout record: the client area in screen pixels, the
// bounds of every element with an id in client pixels, the disabled controls
// and the element with the keyboard focus.
struct Frame {
  unsigned number = 0;
  Rect client;
  std::string direction, theme;
  std::set<std::string> families;
  std::map<std::string, Rect> elements;
  std::set<std::string> disabled;
  std::string focus;

  [[nodiscard]] bool has(const std::string& id) const { return elements.contains(id); }
  // Shown and not disabled.
  [[nodiscard]] bool enabled(const std::string& id) const { return has(id) && !disabled.contains(id); }
  // The element's centre on the screen.
  [[nodiscard]] POINT centre(const std::string& id) const;
  // Whether the element lies wholly inside the client area.
  [[nodiscard]] bool inside_client(const std::string& id) const;
  // Whether the element lies wholly inside another element's box; with
  // `across`, only between its left and right edges (a page's content runs
  // on above and below its visible box).
  [[nodiscard]] bool inside(const std::string& id, const std::string& box, bool across = false) const;
  // The ids that begin with `prefix`.
  [[nodiscard]] std::vector<std::string> ids_starting(std::string_view prefix) const;
};

// Every complete line of the record (a line still being written is skipped).
std::vector<Frame> frames_in(const std::filesystem::path& dump);

// Runs a program of the Linux side (Wine starts ELF programs as they are) and
// waits for it; false, with a test failure, when it cannot be started.
bool run_unix(const std::wstring& command_line);

// Real input through the X server, as a user's pointer and keyboard make it.
void click_at(POINT p);
// The pointer moved to the point, with no button.
void move_to(POINT p);
// Turns of the wheel at the point, down (towards the end) or up.
void wheel_at(POINT p, bool down, int notches);
// Key names as xdotool reads them ("Tab", "space", "shift+Tab").
void press_keys(const std::string& keys);

// The screen's pixels in a rectangle. Wine: a window's own DC reads black
// under a Direct2D target; the screen's holds what is shown.
ui_render::Image capture(const Rect& r);
void save_png(const ui_render::Image& image, const std::filesystem::path& file);

// The processes whose program path begins with `prefix` (compared in lower
// case, as Wine reports image paths); ended first when `end` is set.
std::size_t programs_running_under(const std::filesystem::path& prefix, bool end = false);

// Whether an interface runs in this session: its single-instance mutex lives
// as long as a process holds it. (Asked only while no interface of ours is
// starting: the handle held for the question keeps the name alive.)
bool interface_running();

// What the interface's log says of its one start of the agent in its run.
struct AgentStartInLog {
  enum class Kind { None, Failed, DiedWhileStarting };
  Kind kind = Kind::None;
  std::string line;  // the "failed to start the agent" line, when there is one
};
// Wine: CreateProcessW fails with ERROR_INTERNAL_ERROR, "(0x8007054F)", when
// the new process dies before Wine has finished starting it, the early death
// for which scripts/wine-run starts test programs again. DiedWhileStarting is
// exactly that failure of the agent's start; any other is Failed.
AgentStartInLog agent_start_in(std::string_view ui_log);

// Links of these schemes handed to a stand-in that records its command line
// (beside itself, in started.txt): registered as the schemes' handler while
// the object lives, and the handlers there were before put back at the end.
// Wine: the shell looks for handlers in the machine's classes only, not in
// the user's.
class RecordedLinks {
public:
  RecordedLinks(const std::filesystem::path& folder, const std::filesystem::path& stand_in,
                std::vector<std::string> schemes);
  ~RecordedLinks();
  RecordedLinks(const RecordedLinks&) = delete;
  RecordedLinks& operator=(const RecordedLinks&) = delete;

  // Whether the shell resolves each scheme to the stand-in: only then may a
  // link be opened, never by whatever else the system has for it.
  [[nodiscard]] bool resolved() const;
  // The command line of the last link opened; empty before one.
  [[nodiscard]] std::string last() const;
  void forget() const;

private:
  std::filesystem::path folder_;
  std::vector<std::string> schemes_;
  // The command each scheme had; absent: the scheme had no key of its own.
  std::vector<std::optional<std::string>> before_;
};

// Where a run of the interface leaves what a restart reads and keeps.
struct InterfaceFiles {
  std::filesystem::path ui_log, agent_log;  // the interface's and the agent's logs
  std::filesystem::path dump;               // the layout record
  std::filesystem::path kept_log;           // where the log of a run that is started again is kept
};

// Starts the interface with `start` and waits for the agent that it starts
// (its one start of the run) to begin, as the agent's log says. Wine: when
// that start ends as DiedWhileStarting, the failure is not the product's: the
// run's log is kept, the interface is ended and started once more, with a
// start of the agent of its own, and the test output says so. A start that
// fails otherwise, the same Wine failure twice, or no start at all fails the
// test, with the interface as it then is.
std::unique_ptr<sys::testing::ChildProcess> start_with_its_agent(
    const std::function<std::unique_ptr<sys::testing::ChildProcess>()>& start, const InterfaceFiles& files);

}  // namespace kc::ui_app::e2e
