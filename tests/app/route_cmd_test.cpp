// PATH, FIND and FWDCHECK reach the address database through the command table.
#include <gtest/gtest.h>

#include <string>

#include "post/hadr.h"
#include "testutil/session.h"

namespace tarn {
namespace {

class RouteCommands : public test::SessionTest {
protected:
    void TearDown() override {
        hadr_reset();
        SessionTest::TearDown();
    }
};

TEST_F(RouteCommands, UnknownMailboxAndSyntax) {
    EXPECT_NE(command("PATH n0unk").find("Route to N0UNK: unknown.\n"), std::string::npos);
    EXPECT_NE(command("FIND @ N0UNK").find("Route to N0UNK: unknown.\n"), std::string::npos);
    EXPECT_NE(command("PATH").find("Syntax: PATH <mailbox>\n"), std::string::npos);
    EXPECT_NE(command("PA n0xyz").find("Route to N0XYZ: unknown.\n"), std::string::npos);
}

}  // namespace
}  // namespace tarn
