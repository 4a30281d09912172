// Builds without JACK keep the commands and say they are not available.
#include <gtest/gtest.h>

#include "process.h"

TEST(LiveUnavailable, SaysSoWithExitTwo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"live", "rv_Solonote", "--in", "x"},
        std::vector<std::string>{"ports"}}) {
    const kvhost::ProcessResult result = kvhost::runProcess(KVHOST_EXE, args, {}, 300);
    EXPECT_TRUE(result.exitedWith(2)) << result.describe();
    EXPECT_NE(result.err.find("not available in this build"), std::string::npos) << result.err;
  }
}
