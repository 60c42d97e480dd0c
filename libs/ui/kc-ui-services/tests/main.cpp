// The window search needs windows in another process: this executable, started
// again as "--window-child <kind> <ready event> <quit event>", makes them.
#include <gtest/gtest.h>

#include <string>

int run_window_child(int argc, char** argv);

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--window-child") return run_window_child(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
