/*
 * Drives the interface from outside and reads back what it did. Tests find elements in the frames
 * parsed from the layout record, turn them into screen points and send input there through
 * xdotool; captures copy the screen itself. The logs, the process table and the single-instance
 * mutex tell how a run is going, and start_with_its_agent combines them to decide whether to start
 * the interface a second time. RecordedLinks changes the machine's registry for its lifetime and
 * so must be destroyed for the old handlers to return.
 */
#include "driver.hpp"

#include <shlwapi.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "kc/hooks/process_control.hpp"
#include "kc/json/reader.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/text.hpp"
#include "kc/ui-render/text_system.hpp"

namespace kc::ui_app::e2e {
namespace fs = std::filesystem;

// Binary mode leaves line ends as they are, so a reader of the text must expect a carriage return
// before the newline.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// Reads [x, y, width, height]. A number may arrive as any of three kinds, such as 0.5, -3 or 12,
// and each needs its own accessor. Fields beyond the end of a short array stay 0.
Rect rect_of(const json::Value& array) {
  Rect r;
  float* out[] = {&r.x, &r.y, &r.width, &r.height};
  for (std::size_t i = 0; i < 4 && i < array.as_array().size(); ++i) {
    const json::Value& v = array.as_array()[i];
    *out[i] = v.is_float()                            ? static_cast<float>(v.as_float())
              : v.kind() == json::Value::Kind::Signed ? static_cast<float>(v.as_signed())
                                                      : static_cast<float>(v.as_unsigned());
  }
  return r;
}

}  // namespace

// Adds the client area's screen origin to the element's client position and drops the fraction:
// client.x 100, x 20 and width 51 give 145.5, so 145. The id must be in the frame, as at() throws
// for an unknown one; check has() first.
POINT Frame::centre(const std::string& id) const {
  const Rect& r = elements.at(id);
  return {static_cast<LONG>(client.x + r.x + r.width / 2), static_cast<LONG>(client.y + r.y + r.height / 2)};
}

namespace {

// Layout is in fractions of a pixel: half a pixel of slack at each edge.
bool within(const Rect& r, const Rect& box) {
  // An element without area never counts as inside, even at a valid position. With a box from 0 to
  // 100, a right edge at 100.4 passes and one at 100.6 does not.
  return r.width > 0 && r.height > 0 && r.x >= box.x - 0.5f && r.y >= box.y - 0.5f &&
         r.x + r.width <= box.x + box.width + 0.5f && r.y + r.height <= box.y + box.height + 0.5f;
}

}  // namespace

bool Frame::inside_client(const std::string& id) const {
  const auto found = elements.find(id);
  // Element bounds are relative to the client area, so the box starts at 0, 0 and not at the
  // client's screen position.
  return found != elements.end() && within(found->second, {0, 0, client.width, client.height});
}

bool Frame::inside(const std::string& id, const std::string& box, bool across) const {
  const auto found = elements.find(id);
  const auto outer = elements.find(box);
  if (found == elements.end() || outer == elements.end()) return false;
  Rect bounds = outer->second;
  // Giving the box the element's own top and height makes the vertical comparison hold by itself,
  // which leaves the left and right edges to decide. An element of zero height still fails.
  if (across) {
    bounds.y = found->second.y;
    bounds.height = found->second.height;
  }
  return within(found->second, bounds);
}

std::vector<std::string> Frame::ids_starting(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& [id, bounds] : elements) {
    if (id.starts_with(prefix)) out.push_back(id);
  }
  return out;
}

std::vector<Frame> frames_in(const fs::path& dump) {
  std::vector<Frame> frames;
  std::istringstream lines(file_text(dump));
  std::string line;
  while (std::getline(lines, line)) {
    const auto value = json::parse(line);
    if (!value || !value->is_object()) continue;  // a line still being written
    Frame f;
    // Every key read from here on must be in each complete record, because the results of find are
    // used without a test. A key that the interface stops writing has to go from here too.
    f.number = static_cast<unsigned>(value->find("frame")->as_unsigned());
    f.client = rect_of(*value->find("client"));
    f.direction = value->find("direction")->as_string();
    f.theme = value->find("theme")->as_string();
    for (const auto& family : value->find("families")->as_array()) f.families.insert(family.as_string());
    for (const auto& [id, bounds] : value->find("elements")->as_object()) f.elements[id] = rect_of(bounds);
    for (const auto& id : value->find("disabled")->as_array()) f.disabled.insert(id.as_string());
    f.focus = value->find("focus")->as_string();
    frames.push_back(std::move(f));
  }
  return frames;
}

bool run_unix(const std::wstring& command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line it is given, so it gets a copy of its own and
  // the caller's string stays const.
  std::wstring line = command_line;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    ADD_FAILURE() << "cannot run " << sys::to_utf8(command_line) << ": " << ::GetLastError();
    return false;
  }
  sys::Handle process(info.hProcess), thread(info.hThread);
  ::WaitForSingleObject(info.hProcess, static_cast<DWORD>(kPatience.count()));
  // Wine reports no exit code of a Linux program: that it ran is all there is to know.
  return true;
}

namespace {

// xdotool's --sync waits for the pointer to move, and waits long when it is
// already at the point: then the action goes without the move.
void at_point(POINT p, const std::wstring& action) {
  POINT now{};
  if (::GetCursorPos(&now) && now.x == p.x && now.y == p.y) {
    run_unix(L"/usr/bin/xdotool " + action);
    return;
  }
  // Move and action go in one xdotool command, which carries them out in order: the action starts
  // only after --sync has seen the pointer arrive.
  run_unix(L"/usr/bin/xdotool mousemove --sync " + std::to_wstring(p.x) + L" " + std::to_wstring(p.y) + L" " + action);
}

}  // namespace

void click_at(POINT p) { at_point(p, L"click 1"); }

void move_to(POINT p) {
  POINT now{};
  // A pointer already at the point needs nothing; at_point would otherwise run xdotool with an
  // empty action. When the position cannot be read, the move is made.
  if (!::GetCursorPos(&now) || now.x != p.x || now.y != p.y) at_point(p, L"");
}

void wheel_at(POINT p, bool down, int notches) {
  // X reports wheel turns as clicks of button 4 (up) and button 5 (down), one for each notch.
  // Three notches down become "click --repeat 3 --delay 20 5".
  at_point(p, L"click --repeat " + std::to_wstring(notches) + L" --delay 20 " + (down ? L"5" : L"4"));
}

// The names are not quoted, so "Tab space" reaches xdotool as two keys, pressed one after the
// other.
void press_keys(const std::string& keys) { run_unix(L"/usr/bin/xdotool key --delay 50 " + sys::to_wide(keys)); }

ui_render::Image capture(const Rect& r) {
  const int w = static_cast<int>(r.width), h = static_cast<int>(r.height);
  ui_render::Image image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  // Four bytes for each pixel leave no padding at the end of a row, so the buffer has the same
  // size and layout as the bitmap below and one memcpy can fill it.
  image.bgra.resize(std::size_t(w) * h * 4);
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  // A negative height makes the bitmap top-down: its first row is the top of the screen rectangle,
  // as the image expects. A positive one would turn the capture upside down.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // The previous object is selected back before the clean-up, since a bitmap must not be deleted
  // while a device context holds it.
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, w, h, screen, static_cast<int>(r.x), static_cast<int>(r.y), SRCCOPY);
  ::GdiFlush();
  // GDI may batch its drawing; the flush before this line ensures that the copied pixels are in
  // the bitmap's memory when it is read directly.
  std::memcpy(image.bgra.data(), bits, image.bgra.size());
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  // The screen copy carries no useful alpha. Setting the fourth byte of each BGRA pixel to 255
  // keeps the saved picture from coming out transparent.
  for (std::size_t i = 3; i < image.bgra.size(); i += 4) image.bgra[i] = 255;
  return image;
}

void save_png(const ui_render::Image& image, const fs::path& file) {
  // One renderer for every capture: Wine fails to make one once many have been made.
  static auto text = ui_render::TextSystem::create();
  // Declared after the text system it is made from, so it is destroyed first at exit. A failed
  // creation leaves it empty and the next capture tries again, while the text system is tried only
  // once.
  static std::optional<ui_render::OffscreenRenderer> renderer;
  std::string problem;
  if (!text) {
    problem = sys::format_sys_error(text.error());
  } else if (!renderer) {
    auto made = ui_render::OffscreenRenderer::create(**text);
    if (made) {
      renderer.emplace(std::move(*made));
    } else {
      problem = sys::format_sys_error(made.error());
    }
  }
  // Starts as an empty success so that, without a renderer, the test below does not replace the
  // problem already noted. The file is written only when encoding really took place.
  std::expected<std::vector<std::uint8_t>, sys::SysError> png = std::vector<std::uint8_t>{};
  if (renderer) png = renderer->encode_png(image);
  if (!png) problem = sys::format_sys_error(png.error());
  // A capture only shows what the checks saw: one that cannot be kept is reported, not failed.
  if (!problem.empty()) {
    std::printf("capture %s not kept: %s\n", file.string().c_str(), problem.c_str());
    return;
  }
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

std::size_t programs_running_under(const fs::path& prefix, bool end) {
  std::string lower = sys::to_utf8(prefix.wstring());
  // tolower is defined only for unsigned char values and EOF, so the bytes of a UTF-8 path above
  // 127 must be cast first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  hooks::ProcessTable& table = hooks::windows_process_table();
  const auto processes = table.processes();
  if (!processes) return 0;
  std::size_t count = 0;
  for (const hooks::ProcessEntry& entry : *processes) {
    auto opened = table.open(entry.id);
    const auto path = opened ? opened->image_path() : std::nullopt;
    // A process that cannot be opened, or whose path cannot be read, is left out of the count and
    // is not ended.
    if (!path) continue;
    std::string image = *path;
    for (char& c : image) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!image.starts_with(lower)) continue;
    // Counted before it is ended: with `end` set the result is how many were found, not how many
    // remain. Call again to learn whether they are gone.
    ++count;
    if (end) opened->terminate();
  }
  return count;
}

bool interface_running() {
  // OpenMutexW only finds an existing mutex; creating one here would itself make an interface seem
  // to run. The name must stay the same as kUiMutexName.
  HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\KESTAL-Core-UI");
  if (mutex == nullptr) return false;
  ::CloseHandle(mutex);
  return true;
}

AgentStartInLog agent_start_in(std::string_view ui_log) {
  constexpr std::string_view kFailed = " failed to start the agent error=";
  constexpr std::string_view kEarlyDeath = "CreateProcessW failed: ", kInternalError = " (0x8007054F)";
  // Whole lines only: the last may still be on its way to the file.
  for (std::size_t begin = 0, end = 0; (end = ui_log.find('\n', begin)) != std::string_view::npos;) {
    std::string_view line = ui_log.substr(begin, end - begin);
    begin = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t at = line.find(kFailed);
    // The phrase counts only directly after the level, as in "... ERROR failed to start the agent
    // error=...". The first such line decides and later ones are not read.
    if (at == std::string_view::npos || !line.substr(0, at).ends_with(" ERROR")) continue;
    const std::string_view error = line.substr(at + kFailed.size());
    // Both ends of the error must match: "CreateProcessW failed: x (0x8007054F)" is an early
    // death, while the same text ending in "(0x80070002)" is an ordinary failure.
    const bool died = error.starts_with(kEarlyDeath) && error.ends_with(kInternalError);
    return {died ? AgentStartInLog::Kind::DiedWhileStarting : AgentStartInLog::Kind::Failed, std::string(line)};
  }
  return {};
}

std::unique_ptr<sys::testing::ChildProcess> start_with_its_agent(
    const std::function<std::unique_ptr<sys::testing::ChildProcess>()>& start, const InterfaceFiles& files) {
  // Runs at most twice: only an early death in run 1 reaches the continue, and every other outcome
  // returns the interface, after a test failure if the agent did not begin.
  for (int run = 1;; ++run) {
    std::unique_ptr<sys::testing::ChildProcess> ui = start();
    bool started = false;
    AgentStartInLog failed;
    eventually([&] {
      // The agent's own log is read first and wins: once it shows the start, the interface's log
      // is no longer consulted.
      started = file_text(files.agent_log).find("agent starting") != std::string::npos;
      if (!started) failed = agent_start_in(file_text(files.ui_log));
      return started || failed.kind != AgentStartInLog::Kind::None;
    });
    if (started) return ui;
    if (failed.kind == AgentStartInLog::Kind::None) {
      ADD_FAILURE() << "the interface did not start the agent";
    } else if (failed.kind == AgentStartInLog::Kind::Failed || run > 1) {
      ADD_FAILURE() << "the interface could not start the agent (run " << run << "): " << failed.line;
    } else {
      // Wine: the agent died before Wine had started it; the interface is
      // right to leave it at that, and a run of its own gives it a new start.
      std::error_code ignored;
      ui->kill();
      // The name must be gone before the next start, or the new interface could take the ended one
      // for a running instance.
      if (!eventually([] { return !interface_running(); })) ADD_FAILURE() << "the ended interface holds its mutex";
      // The next run's log must not begin with this one's failure.
      fs::create_directories(files.kept_log.parent_path(), ignored);
      fs::copy_file(files.ui_log, files.kept_log, fs::copy_options::overwrite_existing, ignored);
      fs::remove(files.ui_log, ignored);
      // Without this, frames of the ended run could be read as the new one's. The agent's log may
      // stay, since this branch is reached only when it has no start line.
      fs::remove(files.dump, ignored);
      std::printf(
          "[scenario] Wine: the interface's start of the agent died before the agent ran (%s); its log is "
          "kept as %s; the interface is started once more\n",
          failed.line.c_str(), files.kept_log.string().c_str());
      std::fflush(stdout);
      continue;
    }
    return ui;
  }
}

namespace {

constexpr std::string_view kClasses = R"(Software\Classes\)";

// kClasses ends in a backslash, so a scheme "abc" gives Software\Classes\abc\shell\open\command.
std::string command_key(const std::string& scheme) { return std::string(kClasses) + scheme + R"(\shell\open\command)"; }

}  // namespace

RecordedLinks::RecordedLinks(const fs::path& folder, const fs::path& stand_in, std::vector<std::string> schemes)
    : folder_(folder), schemes_(std::move(schemes)) {
  fs::create_directories(folder);
  fs::copy_file(stand_in, folder / "open-link.exe", fs::copy_options::overwrite_existing);
  // The quotes keep a path or link with spaces in one piece; the shell puts the link in place of
  // %1.
  const std::string command = "\"" + sys::to_utf8((folder / "open-link.exe").wstring()) + "\" \"%1\"";
  for (const std::string& scheme : schemes_) {
    const std::string key = std::string(kClasses) + scheme;
    HKEY existing = nullptr;
    const bool known =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, sys::to_wide(key).c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS;
    if (known) ::RegCloseKey(existing);
    std::optional<std::string> before;
    if (known) {
      const auto read = sys::read_registry_string(sys::Hive::LocalMachine, command_key(scheme), "");
      // A scheme that has a key but no readable command is kept as an empty string, not as absent;
      // absent would make the destructor delete the whole key.
      before = read && *read ? **read : std::string();
    } else {
      EXPECT_TRUE(
          sys::set_registry_value(sys::Hive::LocalMachine, key, "", REG_SZ, sys::utf16le_bytes_nul("URL:link")));
      // The shell treats a class as a link scheme only if it has a "URL Protocol" value; its
      // presence counts, so it is left empty.
      EXPECT_TRUE(
          sys::set_registry_value(sys::Hive::LocalMachine, key, "URL Protocol", REG_SZ, sys::utf16le_bytes_nul("")));
    }
    // Saved before the command is overwritten, one entry for each scheme, so that before_ and
    // schemes_ share their indexes in the destructor.
    before_.push_back(std::move(before));
    EXPECT_TRUE(sys::set_registry_value(sys::Hive::LocalMachine, command_key(scheme), "", REG_SZ,
                                        sys::utf16le_bytes_nul(command)));
  }
}

RecordedLinks::~RecordedLinks() {
  for (std::size_t i = 0; i < schemes_.size(); ++i) {
    // A scheme that was there gets only its command back, the one value changed in it; one that
    // was not loses its whole key with everything below it.
    if (before_[i]) {
      (void)sys::set_registry_value(sys::Hive::LocalMachine, command_key(schemes_[i]), "", REG_SZ,
                                    sys::utf16le_bytes_nul(*before_[i]));
    } else {
      ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, sys::to_wide(std::string(kClasses) + schemes_[i]).c_str());
    }
  }
}

bool RecordedLinks::resolved() const {
  for (const std::string& scheme : schemes_) {
    wchar_t command[1024];
    // The length is in characters, not bytes, and the call overwrites it, so it is set anew for
    // each scheme.
    DWORD length = 1024;
    if (::AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_COMMAND, sys::to_wide(scheme).c_str(), L"open", command, &length) !=
            S_OK ||
        std::wstring_view(command).find(L"open-link.exe") == std::wstring_view::npos) {
      return false;
    }
  }
  return true;
}

std::string RecordedLinks::last() const { return file_text(folder_ / "started.txt"); }
// last() then reads a missing file and returns an empty text until the next link. Removing a file
// that is not there is no error.
void RecordedLinks::forget() const { fs::remove(folder_ / "started.txt"); }

}  // namespace kc::ui_app::e2e
