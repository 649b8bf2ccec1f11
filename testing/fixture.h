// The shared gtest fixture: a SimSession per test.
#pragma once

#include <gtest/gtest.h>

#include "testing/sim_session.h"

class SimTest : public ::testing::Test, public SimSession {
 protected:
  using SimSession::Run;  // not testing::Test's
};
