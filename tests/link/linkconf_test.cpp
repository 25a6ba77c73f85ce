// link.trn: defaults, the written file, keys and bad values.
#include "link/linkconf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kernel/boxparams.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

// Loads the link configuration inside a kernel run and checks the resulting values, the file on
// disk and the trace log. The constructor creates the log directory and lowers the trace level
// before a load, because rejected lines are visible only as log messages.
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
    // The log covers both loads, so the searches below also prove that the first one complained
    // about nothing.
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

TEST_F(LinkConf, KissPortsAndTheirChannelParameters) {
    home.write("link.trn",
               "txdelay 20\n"                       // the default of every port
               "kiss 127.0.0.1:8001\n"
               "kiss /dev/ttyUSB0 9600 2 HF\n"
               "paclen 128\n"                       // HF only
               "window 7\n"
               "kiss localhost:8101 1 VHF2\n"
               "kiss /dev/ttyS0\n"                   // no baud rate
               "kiss 127.0.0.1:8001 16\n"            // no such TNC port
               "kiss 127.0.0.1:8001 0 TOOLONGNAME\n"
               "t1 50\n"                             // below the range
               "fullduplex 2\n");
    linkconf_t conf;
    env.run([&] { EXPECT_TRUE(linkconf_load(conf)); });
    ASSERT_EQ(conf.kiss.size(), 3u);
    EXPECT_EQ(conf.kiss[0].device, "127.0.0.1:8001");
    EXPECT_EQ(conf.kiss[0].tncport, 0);
    EXPECT_EQ(conf.kiss[0].name, "KISS1");
    EXPECT_EQ(conf.kiss[0].params.txdelay, 20);
    EXPECT_EQ(conf.kiss[0].params.paclen, 256);
    EXPECT_EQ(conf.kiss[1].device, "/dev/ttyUSB0");
    EXPECT_EQ(conf.kiss[1].baud, 9600);
    EXPECT_EQ(conf.kiss[1].tncport, 2);
    EXPECT_EQ(conf.kiss[1].name, "HF");
    EXPECT_EQ(conf.kiss[1].params.txdelay, 20);
    EXPECT_EQ(conf.kiss[1].params.paclen, 128);
    EXPECT_EQ(conf.kiss[1].params.window, 7);
    EXPECT_EQ(conf.kiss[2].name, "VHF2");
    EXPECT_EQ(conf.kiss[2].tncport, 1);
    EXPECT_EQ(conf.kiss[2].params.paclen, 256);
    EXPECT_EQ(conf.kiss[2].params.t1_ms, 3000);
    EXPECT_FALSE(conf.kiss[2].params.fullduplex);
    const std::string l = log();
    for (const char* bad : {"bad value kiss /dev/ttyS0", "bad value kiss 127.0.0.1:8001 16", "bad value kiss 127.0.0.1:8001 0 TOO",
                            "bad value t1 50", "bad value fullduplex 2"})
        EXPECT_NE(l.find(bad), std::string::npos) << bad;
}

TEST_F(LinkConf, TheWrittenFileNamesNoKissPortAndTheDefaultParameters) {
    linkconf_t conf;
    env.run([&] { EXPECT_TRUE(linkconf_load(conf)); });
    EXPECT_TRUE(conf.kiss.empty());
    const ax25::Params defaults;
    EXPECT_EQ(conf.kissdefaults.txdelay, defaults.txdelay);
    EXPECT_EQ(conf.kissdefaults.window, 4);
    EXPECT_EQ(conf.kissdefaults.paclen, defaults.paclen);
    EXPECT_EQ(conf.kissdefaults.n2, defaults.n2);
    EXPECT_NE(home.read("link.trn").find("; kiss HOST:PORT"), std::string::npos);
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

// The doors open where link.trn names them: on loopback in the written
// file, nowhere in a file that has no door lines (one written before them).
TEST_F(LinkConf, DoorsOpenOnlyWhereNamed) {
    linkconf_t written;
    env.run([&] { EXPECT_TRUE(linkconf_load(written)); });
    const char* ports[] = {"127.0.0.1:6380", "127.0.0.1:6325", "127.0.0.1:6310", "127.0.0.1:6319"};
    for (int i = 0; i < LINKCONF_DOORS; i++) EXPECT_STREQ(written.doors[i], ports[i]) << LINKCONF_DOORLIST[i].key;

    struct Case {
        const char* text;
        const char* smtp;
        const char* nntp;
    } cases[] = {
        {"telnet 127.0.0.1:6300\n", "", ""},
        {"smtp 0.0.0.0:2525\nnntp 127.0.0.1:119\n", "0.0.0.0:2525", "127.0.0.1:119"},
        {"SMTP 127.0.0.1:25 ; comment\nnntp off\n", "127.0.0.1:25", ""},
        {"smtp nonsense\nnntp 127.0.0.1:99999\n", "", ""},
    };
    for (const Case& c : cases) {
        linkconf_t conf;
        linkconf_defaults(conf);
        env.run([&] { linkconf_parse(conf, c.text); });
        EXPECT_STREQ(conf.doors[1], c.smtp) << c.text;
        EXPECT_STREQ(conf.doors[3], c.nntp) << c.text;
    }
}

}  // namespace
}  // namespace tarn
