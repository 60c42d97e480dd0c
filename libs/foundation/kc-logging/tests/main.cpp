// The logging set-up is once per process, so the tests that exercise it run
// this executable again as a child: "--child <scenario> <base folder> ...".
#include <gtest/gtest.h>

#include <string>

int run_child(int argc, char** argv);

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--child") return run_child(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
