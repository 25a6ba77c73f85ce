// A dialogue script for the door tests: each step a line the client sends
// and the start of the reply it must get ("" for none).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::test {

struct Step {
    std::string line, reply;
};

template <class Session>
void run_steps(Session& s, const std::vector<Step>& steps, const char* what) {
    for (const Step& st : steps) {
        const std::string reply = s.input(st.line);
        if (st.reply.empty()) EXPECT_EQ(reply, "") << what << ": " << st.line;
        else EXPECT_EQ(reply.substr(0, st.reply.size()), st.reply) << what << ": " << st.line << " -> " << reply;
    }
}

}  // namespace tarn::test
