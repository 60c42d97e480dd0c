// The cross-process pipe tests run this executable again as the peer process:
// "--child <scenario> <pipe name> ...".
#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
int run_child(int argc, char** argv);
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  if (argc >= 2 && std::string(argv[1]) == "--child") return run_child(argc, argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
