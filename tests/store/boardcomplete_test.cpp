/*
 * Checks how an abbreviated board name is completed against a small fixed list that is fed in
 * through boardcomplete_hooks. The fixture installs the hooks before each test and resets them
 * afterwards, and a counter records how often the ambiguity hook ran. A last test works without
 * the fixture and its list.
 */
#include "store/boardcomplete.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storetest.h"

namespace tarn {
namespace {

const char* const boards[] = {"ALL", "TEST", "TESTING", "TNC", "GATE", "DX"};
int ambiguous_calls;

class BoardCompleteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ambiguous_calls = 0;
        boardcomplete_hooks.count = [] { return int(sizeof boards / sizeof boards[0]); };
        boardcomplete_hooks.ownname = [](int i) { return boards[i]; };
        boardcomplete_hooks.ambiguous = [](const char*) { ambiguous_calls++; };
    }
    void TearDown() override { boardcomplete_hooks = boardcomplete_hooks_t{}; }
    // The buffer starts zeroed and strncpy leaves its last byte alone, so the name stays
    // terminated even when cut. The result is copied into a string before the buffer goes away.
    std::string complete(const char* name, size_t size = 20) {
        std::string buf(size, '\0');
        std::strncpy(buf.data(), name, size - 1);
        return boardcomplete(buf.data(), size);
    }
    test::BoxParams params_;
};

TEST_F(BoardCompleteTest, Table) {
    struct Case {
        const char* name;
        const char* result;
        int ambiguous;
    } cases[] = {
        {"TESTI", "TESTING", 0},
        {"tn", "TNC", 0},
        {"test", "test", 0},      // an existing board, ignoring case: unchanged
        {"TES", "", 1},           // TEST and TESTING
        {"T", "T", 0},            // one character
        {"GATEWAY", "GATEWAY", 0},
        {"N0CALL", "N0CALL", 0},  // a call is a user directory
        {"XYZ", "XYZ", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        ambiguous_calls = 0;
        EXPECT_EQ(complete(c.name), c.result) << c.name;
        EXPECT_EQ(ambiguous_calls, c.ambiguous) << c.name;
    }
}

TEST_F(BoardCompleteTest, CompletionMustFitTheBuffer) {
    // GATE needs five bytes with its terminator. In four the name stays as typed and is not cut.
    EXPECT_EQ(complete("GA", 4), "GA");
    EXPECT_EQ(complete("GA", 5), "GATE");
}

TEST(BoardCompleteNoTree, NamesStayAsTyped) {
    test::BoxParams params;
    char name[20] = "TES";
    EXPECT_STREQ(boardcomplete(name, sizeof name), "TES");
}

}  // namespace
}  // namespace tarn
