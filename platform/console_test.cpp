// The local console: window, cursor, wrap, scroll and control characters.
#include "platform/console.h"

#include "testing/fixture.h"

namespace {

class ConsoleTest : public SimTest {
 protected:
  void SetUp() override { Boot("", false); }
};

TEST_F(ConsoleTest, WritesAtTheCursorInTheCurrentAttribute) {
  ConsoleAttr = 0x1E;
  ConsoleWrite("Hi");
  EXPECT_EQ(RowText(1), "Hi");
  EXPECT_EQ(AttrAt(1, 1), 0x1E);
  EXPECT_EQ(ConsoleWhereX(), 3);
}

}  // namespace
