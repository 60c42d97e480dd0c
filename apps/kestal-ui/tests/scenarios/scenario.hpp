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

#include "driver.hpp"
#include "fake_agent.hpp"
#include "kc/sys/testing/child_process.hpp"

namespace kc::ui_app::e2e {

using Process = sys::testing::ChildProcess;

class Scenario : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  [[nodiscard]] std::filesystem::path program_folder() const { return root_ / "Program Folder"; }
  [[nodiscard]] std::filesystem::path config_dir() const { return root_ / "roaming" / "KESTAL Core"; }
  [[nodiscard]] std::filesystem::path settings_file() const { return config_dir() / "settings.toml"; }
  [[nodiscard]] std::filesystem::path logs_dir() const { return root_ / "local" / "KESTAL Core" / "logs"; }
  [[nodiscard]] std::filesystem::path dump() const { return root_ / "layout.jsonl"; }
  [[nodiscard]] std::filesystem::path output() const { return output_; }
  void write_settings(const std::string& text) const;

  // Starts kestal-ui.exe from the program folder.
  std::unique_ptr<Process> start(const std::wstring& arguments = L"");
  // The interface's main window, once there is one (null after the deadline).
  HWND window();

  // The latest frame once the record has stopped changing and the screen
  // holds still; the capture is kept in the output folder under `name`.
  Frame settled(const std::string& name);
  // Waits for a frame that satisfies `ready`, then settles.
  Frame settled_when(const std::function<bool(const Frame&)>& ready, const std::string& name);
  // A real click at the centre of the element of the latest settled frame.
  void click(const std::string& id);

  std::optional<FakeAgent> agent;
  Frame last_;

private:
  std::filesystem::path root_, output_;
  unsigned shots_ = 0;
};

}  // namespace kc::ui_app::e2e
