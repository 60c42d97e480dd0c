/*
 * Checks in one table that the program runs as the service unless the element after the program
 * name is exactly --install or --uninstall.
 */
#include "kc/service/program.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kc::service::choose_role;
using kc::service::Role;

TEST(ChooseRole, OnlyTheExactFirstArgumentCounts) {
  struct Case {
    std::vector<std::wstring> arguments;
    Role role;
  };
  // Near misses in case, dashes or trailing space fall back to Service. The last row has no
  // elements, not even a program name, so the choice must check the size first.
  const Case cases[] = {
      {{L"svc.exe"}, Role::Service},
      {{L"svc.exe", L"--install"}, Role::Install},
      {{L"svc.exe", L"--uninstall"}, Role::Uninstall},
      {{L"svc.exe", L"--install", L"--uninstall"}, Role::Install},
      {{L"svc.exe", L"--INSTALL"}, Role::Service},
      {{L"svc.exe", L"install"}, Role::Service},
      {{L"svc.exe", L"--install=1"}, Role::Service},
      {{L"svc.exe", L"--install "}, Role::Service},
      {{L"svc.exe", L"-x", L"--install"}, Role::Service},
      {{L"svc.exe", L""}, Role::Service},
      {{}, Role::Service},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(choose_role(cases[i].arguments), cases[i].role) << "case " << i;
  }
}

}  // namespace
