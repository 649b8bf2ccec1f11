// The shared gtest fixture: a SimSession per test.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/sim_session.h"

class SimTest : public ::testing::Test, public SimSession {
 protected:
  using SimSession::Run;  // not testing::Test's
};

// The QUESTION.DAT that ships at the top of the source tree.
inline std::string ShippedQuestions() {
  std::ifstream in(std::string(QUIBBET_SOURCE_DIR) + "/QUESTION.DAT", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}
