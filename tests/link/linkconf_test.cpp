// link.trn: defaults, the written file, keys and bad values.
#include "link/linkconf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kernel/boxparams.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

struct LinkConf : ::testing::Test {
    test::KernelEnv env;
    test::TestHome home;
    LinkConf() {
        mkdir("trace", 0755);
        boxparams.tracelevel = 0;
    }
    std::string log() { return home.read("trace/syslog_r.trn"); }
};

TEST_F(LinkConf, AMissingFileIsWrittenWithItsDefaults) {
    linkconf_t conf;
    env.run([&] { EXPECT_TRUE(linkconf_load(conf)); });
    EXPECT_STREQ(conf.telnet, "127.0.0.1:6300");
    EXPECT_STREQ(conf.agw, "127.0.0.1:8000");
    EXPECT_EQ(conf.agwport, 0);
    EXPECT_EQ(conf.agwwindow, 4);
    EXPECT_EQ(home.read("link.trn"), LINKCONF_DEFAULT);
    // The written file reads back as the defaults, without complaints.
    linkconf_t again;
    env.run([&] { EXPECT_TRUE(linkconf_load(again)); });
    EXPECT_STREQ(again.telnet, conf.telnet);
    EXPECT_STREQ(again.agw, conf.agw);
    EXPECT_EQ(log().find("bad value"), std::string::npos);
    EXPECT_EQ(log().find("unknown key"), std::string::npos);
}

TEST_F(LinkConf, KeysCommentsAndBadValues) {
    home.write("link.trn",
               "; a comment\r\n"
               "TELNET 0.0.0.0:2323   ; all interfaces\r\n"
               "agw off\n"
               "  agwport 2\n"
               "agwwindow 99\n"
               "agwwindow\n"
               "frobnicate 1\n"
               "telnet nohost\n");
    linkconf_t conf;
    env.run([&] { EXPECT_TRUE(linkconf_load(conf)); });
    EXPECT_STREQ(conf.telnet, "0.0.0.0:2323");
    EXPECT_STREQ(conf.agw, "");
    EXPECT_EQ(conf.agwport, 2);
    EXPECT_EQ(conf.agwwindow, 4);
    std::string l = log();
    EXPECT_NE(l.find("bad value agwwindow 99"), std::string::npos);
    EXPECT_NE(l.find("unknown key frobnicate"), std::string::npos);
    EXPECT_NE(l.find("bad value telnet nohost"), std::string::npos);
}

// The console socket stays below the home directory: an absolute path or
// one that climbs out is refused and the default kept.
TEST_F(LinkConf, TheConsoleSocketStaysBelowHome) {
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {"console run/sysop.sock", "run/sysop.sock"},
        {"console off", ""},
        {"console /tmp/x.sock", "console.sock"},
        {"console ../x.sock", "console.sock"},
        {"console a/../../x.sock", "console.sock"},
    };
    for (const Case& c : cases) {
        linkconf_t conf;
        linkconf_defaults(conf);
        env.run([&] { linkconf_parse(conf, c.line); });
        EXPECT_STREQ(conf.console, c.expected) << c.line;
    }
}

}  // namespace
}  // namespace tarn
