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

// A QUESTION.DAT of n lines "Question number <i>?", each ended by eol.
inline std::string NumberedQuestions(int n = 50, const char* eol = "\r\n") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "Question number " + std::to_string(i) + "?" + eol;
  return out;
}

// A line as a centred screen row shows it, for lines whose text a test
// makes up (rows of fixed text are written out in full).
inline std::string Centred(const std::string& text) {
  return std::string(text.size() < 79 ? (79 - text.size()) / 2 : 0, ' ') + text;
}

// The QUESTION.DAT that ships at the top of the source tree.
inline std::string ShippedQuestions() {
  std::ifstream in(std::string(QUIBBET_SOURCE_DIR) + "/QUESTION.DAT", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}
