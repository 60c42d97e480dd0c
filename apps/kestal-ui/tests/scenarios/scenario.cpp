#include "scenario.hpp"

#include <cstdio>
#include <fstream>

#include "kc/sys/text.hpp"

namespace kc::ui_app::e2e {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path scenario_root_base() { return fs::temp_directory_path() / "kc scenario "; }

}  // namespace

void Scenario::SetUp() {
  // Programs that an earlier run left behind (a scenario that timed out) would
  // hold the session's interface mutex: end them first.
  programs_running_under(scenario_root_base(), /* end */ true);
  // The last scenario's interface may still be ending: a start now would
  // only bring its window forward.
  ASSERT_TRUE(eventually([] { return !interface_running(); }, 60s)) << "another interface runs in this session";
  root_ = fs::temp_directory_path() / ("kc scenario " + std::to_string(::GetCurrentProcessId()));
  fs::remove_all(root_);
  fs::create_directories(root_ / "local");
  fs::create_directories(config_dir());
  fs::create_directories(program_folder());
  fs::copy_file(KC_UI_EXE, program_folder() / "kestal-ui.exe");
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  output_ = fs::current_path() / "e2e-output" / name;
  fs::remove_all(output_);
  fs::create_directories(output_);
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", (root_ / "local").wstring().c_str());
  ::SetEnvironmentVariableW(L"APPDATA", (root_ / "roaming").wstring().c_str());
  ::SetEnvironmentVariableW(L"KESTAL_LOG", nullptr);
  ::SetEnvironmentVariableW(L"KESTAL_UI_LAYOUT_DUMP", dump().wstring().c_str());
}

void Scenario::TearDown() {
  if (HasFailure()) {
    std::error_code ignored;
    std::vector<fs::path> logs{logs_dir() / "ui.log", logs_dir() / "agent.log"};
    logs.insert(logs.end(), other_logs.begin(), other_logs.end());
    for (const fs::path& log : logs) {
      if (!fs::exists(log)) continue;
      fs::copy_file(log, output_ / log.filename(), fs::copy_options::overwrite_existing, ignored);
      std::printf("---- %s\n%s\n", log.string().c_str(), file_text(log).c_str());
    }
    fs::copy_file(dump(), output_ / "layout.jsonl", fs::copy_options::overwrite_existing, ignored);
    if (agent) {
      std::ofstream(output_ / "fake-agent-requests.txt") << agent->log_text();
      std::printf("---- fake agent requests\n%s\n", agent->log_text().c_str());
    }
    std::printf("---- captures, logs and the layout record: %s\n", output_.string().c_str());
  }
  programs_running_under(root_, /* end */ true);
  eventually([&] { return programs_running_under(root_) == 0; }, 30s);
  agent.reset();
  leave_machine();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void Scenario::write_settings(const std::string& text) const {
  std::ofstream(settings_file(), std::ios::binary) << text;
}

void Scenario::place_program(const fs::path& program, const std::wstring& name) const {
  fs::copy_file(program, program_folder() / name, fs::copy_options::overwrite_existing);
}

std::unique_ptr<Process> Scenario::start(const std::wstring& arguments) {
  return std::make_unique<Process>(program_folder() / "kestal-ui.exe", arguments);
}

std::unique_ptr<Process> Scenario::start_with_its_agent(const std::wstring& arguments) {
  return e2e::start_with_its_agent([&] { return start(arguments); }, {.ui_log = logs_dir() / "ui.log",
                                                                      .agent_log = logs_dir() / "agent.log",
                                                                      .dump = dump(),
                                                                      .kept_log = output_ / "ui-first-run.log"});
}

HWND Scenario::window() {
  HWND found = nullptr;
  eventually([&] { return (found = ::FindWindowW(L"kc-ui-host-window", L"KESTAL Core")) != nullptr; });
  return found;
}

Frame Scenario::settled(const std::string& name) {
  return settled_when([](const Frame&) { return true; }, name);
}

Frame Scenario::settled_when(const std::function<bool(const Frame&)>& ready, const std::string& name) {
  std::vector<Frame> frames;
  std::size_t seen = 0;
  int quiet = 0;
  const bool held = eventually(
      [&] {
        frames = frames_in(dump());
        if (frames.empty() || frames.size() != seen || !ready(frames.back())) {
          seen = frames.size();
          quiet = 0;
          return false;
        }
        return ++quiet >= 10;  // a second without a new frame
      },
      120s);
  if (frames.empty()) {
    ADD_FAILURE() << "no layout recorded (" << name << ")";
    return {};
  }
  if (!held) ADD_FAILURE() << "the window never showed what was awaited (" << name << ")";
  // Wine: content reaches the screen a moment after the layout; capture once it holds still.
  last_ = frames.back();
  keep_capture(/* until_still */ true, name);
  return last_;
}

Frame Scenario::seen_when(const std::function<bool(const Frame&)>& ready, const std::string& name) {
  Frame seen;
  const bool shown = eventually(
      [&] {
        const auto frames = frames_in(dump());
        if (frames.empty() || !ready(frames.back())) return false;
        seen = frames.back();
        return true;
      },
      120s);
  if (!shown) {
    ADD_FAILURE() << "the window never showed what was awaited (" << name << ")";
    return latest();
  }
  last_ = seen;
  keep_capture(/* until_still */ false, name);
  return last_;
}

Frame Scenario::latest() const {
  auto frames = frames_in(dump());
  return frames.empty() ? Frame{} : std::move(frames.back());
}

void Scenario::keep_capture(bool until_still, const std::string& name) {
  ui_render::Image shot = capture(last_.client);
  if (until_still) {
    eventually(
        [&] {
          ui_render::Image next = capture(last_.client);
          const bool same = next.bgra == shot.bgra;
          shot = std::move(next);
          return same;
        },
        30s);
  }
  char number[8];
  std::snprintf(number, sizeof number, "%02u-", ++shots_);
  save_png(shot, output_ / (number + name + ".png"));
}

RECT Scenario::shrink_to_minimum() {
  RECT bounds{};
  const HWND hwnd = window();
  if (hwnd == nullptr) {
    ADD_FAILURE() << "no window to shrink";
    return bounds;
  }
  ::GetWindowRect(hwnd, &bounds);
  const LONG before = bounds.right - bounds.left;
  ::SetWindowPos(hwnd, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (!eventually([&] {
        ::GetWindowRect(hwnd, &bounds);
        return bounds.right - bounds.left < before;
      })) {
    ADD_FAILURE() << "the window kept its size";
  }
  return bounds;
}

void Scenario::click(const std::string& id) {
  scroll_into_view(id);
  if (!last_.has(id)) {
    ADD_FAILURE() << "no element \"" << id << "\" in frame " << last_.number;
    return;
  }
  click_at(last_.centre(id));
}

void Scenario::scroll_into_view(const std::string& id) {
  if (!last_.has(id)) {
    ADD_FAILURE() << "no element \"" << id << "\" in frame " << last_.number;
    return;
  }
  // The page's scroll area: an element of the page below or above it is
  // scrolled to (the window's chrome stays where it is).
  const std::vector<std::string> areas = last_.ids_starting("page-scroll-");
  const bool chrome = id.starts_with("caption-") || id.starts_with("header-") || id.starts_with("navigation") ||
                      id == "title-bar" || id == "agent-status";
  for (int turn = 0; !chrome && turn < 40 && areas.size() == 1 && last_.has(id) && last_.has(areas.front()); ++turn) {
    const Rect& area = last_.elements.at(areas.front());
    const Rect& r = last_.elements.at(id);
    const bool above = r.y<area.y - 0.5f, below = r.y + r.height> area.y + area.height + 0.5f;
    if (!above && !below) break;
    wheel_at(last_.centre(areas.front()), below, 3);
    const unsigned before = last_.number;
    // A page already at its end records no new frame.
    if (!eventually([&] { return latest().number != before; }, 5s)) break;
    settled("scrolled-to-" + id);
  }
}

std::string Scenario::focus_after(const std::string& keys) {
  const std::string before = latest().focus;
  press_keys(keys);
  std::string now = before;
  eventually([&] { return (now = latest().focus) != before; });
  return now;
}

bool Scenario::tab_to(const std::string& id) {
  // Wine: with no window manager the keys reach the window only while the
  // pointer is over it, and a program before may have left the pointer
  // anywhere: it goes to the middle of the title bar first, where nothing
  // reacts to it.
  if (const Frame frame = latest(); frame.has("title-bar")) move_to(frame.centre("title-bar"));
  // More stops than any page has: a focus that never gets there ends the walk.
  for (int stop = 0; stop < 60; ++stop) {
    const std::string before = latest().focus;
    if (before == id) return true;
    if (focus_after("Tab") == before) return false;  // Tab moved nothing
  }
  return latest().focus == id;
}

}  // namespace kc::ui_app::e2e
