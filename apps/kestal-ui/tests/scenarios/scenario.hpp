// The fixture of the interface's end-to-end scenarios: each gets folders of
// its own (data, settings, a program folder as the setup program lays it out),
// a layout record, and an output folder, e2e-output/<suite>.<test>/, where its
// captures are kept; a failing scenario adds the interface's and the agent's
// logs, the fake agent's request log and the layout record there, and prints
// the logs into the test output.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver.hpp"
#include "fake_agent.hpp"
#include "kc/sys/testing/child_process.hpp"

namespace kc::ui_app::e2e {

using Process = sys::testing::ChildProcess;

class Scenario : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // At the end, once the programs have ended and before the folders go: what
  // a scenario changed beyond its folders is undone here.
  virtual void leave_machine() {}

  [[nodiscard]] std::filesystem::path program_folder() const { return root_ / "Program Folder"; }
  [[nodiscard]] std::filesystem::path config_dir() const { return root_ / "roaming" / "KESTAL Core"; }
  [[nodiscard]] std::filesystem::path settings_file() const { return config_dir() / "settings.toml"; }
  [[nodiscard]] std::filesystem::path logs_dir() const { return root_ / "local" / "KESTAL Core" / "logs"; }
  [[nodiscard]] std::filesystem::path dump() const { return root_ / "layout.jsonl"; }
  [[nodiscard]] std::filesystem::path output() const { return output_; }
  void write_settings(const std::string& text) const;
  // A copy of `program` in the program folder under `name` (a stand-in for
  // one of the product's programs).
  void place_program(const std::filesystem::path& program, const std::wstring& name) const;

  // Starts kestal-ui.exe from the program folder.
  std::unique_ptr<Process> start(const std::wstring& arguments = L"");
  // The same, for a scenario of the real agent, which the interface starts:
  // returns once the agent has begun (see e2e::start_with_its_agent, which
  // starts the interface once more after Wine's own failure of that start).
  std::unique_ptr<Process> start_with_its_agent(const std::wstring& arguments = L"");
  // The interface's main window, once there is one (null after the deadline).
  HWND window();
  // Asks the main window for less than its minimum size; its bounds once it
  // has become smaller.
  RECT shrink_to_minimum();

  // The latest frame once the record has stopped changing and the screen
  // holds still; the capture is kept in the output folder under `name`.
  Frame settled(const std::string& name);
  // Waits for a frame that satisfies `ready`, then settles.
  Frame settled_when(const std::function<bool(const Frame&)>& ready, const std::string& name);
  // Waits for a frame that satisfies `ready` and captures it at once, for a
  // state that does not hold still (a spinner turns) or does not last.
  Frame seen_when(const std::function<bool(const Frame&)>& ready, const std::string& name);
  // The latest frame of the record as it is now (empty before the first).
  [[nodiscard]] Frame latest() const;
  // A real click at the centre of the element of the latest settled frame;
  // first the page is scrolled with the wheel until the element is inside it.
  void click(const std::string& id);
  // Only the scrolling of a click: the page's scroll area turned with the
  // wheel until the element lies inside it.
  void scroll_into_view(const std::string& id);
  // Real keys (xdotool names, "Tab", "shift+Tab"), then the focus of the
  // record once it has moved (the same focus if it never does).
  std::string focus_after(const std::string& keys);
  // Tab, one stop at a time, until the focus is on the element; whether it got there.
  bool tab_to(const std::string& id);

  std::optional<FakeAgent> agent;
  // Logs beside the interface's and the agent's to keep when the scenario fails.
  std::vector<std::filesystem::path> other_logs;
  Frame last_;

private:
  // Keeps a capture of the latest frame's client area, once the screen holds
  // still when `until_still` is set.
  void keep_capture(bool until_still, const std::string& name);

  std::filesystem::path root_, output_;
  unsigned shots_ = 0;
};

}  // namespace kc::ui_app::e2e
