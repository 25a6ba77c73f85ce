// The forward configuration: the grammar of fwd.trn, faulty files, full
// tables, the lookups and the two listings.
#include "post/fwdconfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "forward/forwardtest.h"
#include "users/userdb.h"

namespace tarn {
namespace {

using test::TEST_NOW;

class FwdConfig : public test::ForwardTest {
protected:
    // Loads text as fwd.trn inside a task; the user's output goes to output.
    void load(const std::string& text) {
        home.write(FWD_FILE, text);
        in_task([&](taskstate_t&) {
            listsink_t out = sink();
            initfwdlist(&out);
        }, "N0OP");
    }
    std::string destlist() const { return fwdtab.destlist ? fwdtab.destlist : ""; }
    uint32_t mask(const char* name) const {
        std::string list = " " + destlist();
        size_t at = list.find(std::string(" ") + name + " ");
        if (at == std::string::npos) return 0;
        int index = 0;
        for (size_t i = 0; i < at; i++) index += list[i] == ' ';
        return fwdtab.destmask[index];
    }
    const fwdpartner_t& partner(const char* call) const { return fwdtab.partners[fwd_index(call)]; }
};

const char* const example =
    "; forward partners of the test mailbox\n"
    "N0AAA APAAAAAAAAAAAAAAAAAAAAAU n0aaa-8 n0dig-2   ; radio, one digipeater\n"
    " N0AAA.#NCA.CA.USA.NOAM .#SCA.CA.USA.NOAM -b2000 -r\n"
    "\tWW,EU *TEST\n"
    "N0BBB - n0dig/n0bbb-1\r\n"
    " .#NCA.CA.USA.NOAM EU $wp -D\r\n"
    "N0CCC\n"
    "DUMMY - file\n"
    " **\n"
    "N0BOX - n0box-1\n";

TEST_F(FwdConfig, PartnersDestinationsAndOptionsAreLoaded) {
    load(example);
    EXPECT_EQ(output, "initfwdlist: 5 partners, 9 destinations.\n");
    ASSERT_EQ(fwdtab.partnercount, 5);
    EXPECT_EQ(destlist(), "N0AAA .#SCA WW EU *TEST N0BBB $WP N0CCC ** ");
    EXPECT_EQ(mask("N0AAA"), 1u);
    EXPECT_EQ(mask("EU"), 3u);        // one name, two partners
    EXPECT_EQ(mask("$WP"), 2u);
    EXPECT_EQ(mask("**"), 8u);        // DUMMY is partner 3
    EXPECT_EQ(mask("N0BOX"), 0u);     // the own call is no destination

    const fwdpartner_t& a = partner("N0AAA");
    EXPECT_STREQ(a.schedule, "APAAAAAAAAAAAAAAAAAAAAAU");
    EXPECT_STREQ(a.path, "N0AAA-8 N0DIG-2 ");
    EXPECT_EQ(a.linkok, 1);
    EXPECT_EQ(a.ssid, 8);
    EXPECT_EQ(a.options, (1u << ('B' - 'A')) | (1u << ('R' - 'A')));
    EXPECT_EQ(a.bsize, 2000);
    const fwdpartner_t& b = partner("N0BBB");
    EXPECT_STREQ(b.schedule, FWD_DEFSCHEDULE);
    EXPECT_STREQ(b.path, "N0DIG/N0BBB-1 ");
    EXPECT_EQ(b.options, 1u << ('D' - 'A'));
    const fwdpartner_t& c = partner("N0CCC");
    EXPECT_STREQ(c.schedule, "");
    EXPECT_STREQ(c.path, "");
    EXPECT_EQ(c.linkok, 0);
    EXPECT_EQ(c.ssid, 0);
    EXPECT_EQ(fwd_index("DUMMY"), -1);
    EXPECT_STREQ(fwdtab.partners[3].call, "DUMMY");
    EXPECT_EQ(fwd_index("n0aaa"), -1);   // exact comparison
    EXPECT_EQ(fwdtab.partners[5].call[0], 0);
}

TEST_F(FwdConfig, ExampleOfTheFormatPageLoads) {
    load("; call  schedule                 connect path\n"
         "N0BBS   APAAAAAAAAAAAAAAAAAAAAAA n0bbs-8 n0dig-2\n"
         "        N0BBS.#NCA.CA.USA.NOAM .#SCA EU WW *TEST -b20000 -o\n"
         "N0TCP   -                        bbs.example.org:6300/=n0box=Secret\n"
         "        .#CD $wp\n"
         "DUMMY   -                        file\n"
         "        **\n");
    EXPECT_EQ(output, "initfwdlist: 3 partners, 9 destinations.\n");
    EXPECT_EQ(destlist(), "N0BBS .#SCA EU WW *TEST N0TCP .#CD $WP ** ");
    EXPECT_STREQ(partner("N0TCP").path, "bbs.example.org:6300/=n0box=Secret ");
    EXPECT_EQ(partner("N0BBS").bsize, 20000);
}

TEST_F(FwdConfig, ReloadReplacesTheTablesAndResetsRuntimeFields) {
    load(example);
    fwdtab.partners[0].mailtx = 17;
    output.clear();
    load("N0BBB - n0bbb\n EU\n");
    EXPECT_EQ(fwdtab.partnercount, 1);
    EXPECT_EQ(destlist(), "N0BBB EU ");
    EXPECT_EQ(fwdtab.partners[0].mailtx, 0);
    EXPECT_EQ(fwdtab.partners[1].call[0], 0);
}

TEST_F(FwdConfig, FaultyLinesAreReportedAndTheRestLoads) {
    load(" EARLY\n"                                               // 1: no partner yet
         "N0AAA - n0aaa\n"                                       // 2
         " WW\n"                                                 // 3
         "N0BAD APAAAAAAAAAAAAAAAAAAAAA n0bad\n"                 // 4: 23 letters
         " LOST\n"                                               // 5: belongs to N0BAD
         "123456 - x\n"                                          // 6: no call
         "N0LONGX - n0long\n"                                    // 7: seven characters
         "N0PTH - averyveryverylongword\n"                       // 8: path word over 14
         "N0SCH XYZ\n"                                           // 9: neither 24 letters nor '-'
         "N0BBB - n0bbb " + std::string(120, 'x') + "\n"         // 10: line over 126
         " ALSOLOST\n"                                           // 11
         "N0CCC - n0ccc ; " + std::string(150, 'c') + "\n"       // 12: long only by its comment
         " EU\n");                                               // 13
    for (int n : {1, 4, 6, 7, 8, 9, 10})
        EXPECT_NE(output.find("initfwdlist: line " + std::to_string(n) + " error.\n"), std::string::npos) << n;
    EXPECT_EQ(output.find("line 5 error"), std::string::npos);
    EXPECT_NE(output.find("initfwdlist: 2 partners, 4 destinations.\n"), std::string::npos) << output;
    EXPECT_EQ(destlist(), "N0AAA WW N0CCC EU ");
    EXPECT_EQ(mask("EU"), 2u);
    EXPECT_NE(std::string(trace_lastline()).find("2 partners, 4 destinations"), std::string::npos);
}

TEST_F(FwdConfig, MissingFileGetsTheSampleWhichLoadsEmpty) {
    in_task([&](taskstate_t&) { initfwdlist(); });
    EXPECT_EQ(home.read(FWD_FILE), ";sample fwd file\n;\n;n0bbs - n0bbs-8 n0call-2\n;     n0bbs  $wp\n;\n");
    EXPECT_EQ(fwdtab.partnercount, 0);
    load(home.read(FWD_FILE));
    EXPECT_EQ(output, "initfwdlist: 0 partners, 0 destinations.\n");
    EXPECT_EQ(fwdtab.destcount, 0);
}

TEST_F(FwdConfig, TwentyFifthPartnerIsRefusedWithItsTextAndTheFirstStay) {
    std::string text;
    for (int i = 0; i < 25; i++) {
        char line[64];
        std::snprintf(line, sizeof line, "N%dP%c%c - x\n D%02d\n", i % 10, 'A' + i / 10, 'A' + i % 10, i);
        text += line;
    }
    load(text);
    EXPECT_EQ(fwdtab.partnercount, 24);
    EXPECT_NE(output.find(ms(187)), std::string::npos);
    EXPECT_NE(mask("D23"), 0u);   // the last partner's destinations are loaded
    EXPECT_EQ(mask("D24"), 0u);
}

TEST_F(FwdConfig, FullDestinationListEndsTheLineWithItsText) {
    std::string text = "N0AAA - x\n";
    for (int line = 0; line < 30; line++) {
        text += " ";
        for (int i = 0; i < 10; i++) text += "D" + std::to_string(line * 10 + i) + " ";
        text += "\n";
    }
    load(text);
    EXPECT_EQ(fwdtab.destcount, FWD_MAXDEST - 1);
    EXPECT_NE(output.find(ms(186)), std::string::npos);
    EXPECT_LT(fwdtab.destlen, FWD_DESTLISTSIZE);
    EXPECT_EQ(mask("D247"), 1u);
    EXPECT_EQ(mask("D248"), 0u);
}

TEST_F(FwdConfig, StripRemovesTheCommonTailWholeComponentsOnly) {
    std::strcpy(boxparams.boxadress, "N0CALL.#AB.DEU.EU");
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"N0BBS.#AB.DEU.EU", "N0BBS"}, {".#CD.DEU.EU", ".#CD"}, {"DEU", "DEU"},
        {"N0BBS.#CD.DEU.EU", "N0BBS.#CD"}, {"N0CALL.#AB.DEU.EU", "N0CALL"}, {".DEU.EU", ""},
        {"N0BBS.DEU.EU", "N0BBS"}, {"WW", "WW"}, {"", ""}, {"N0BBS.#AB.AUT.EU", "N0BBS.#AB.AUT"},
    };
    for (const auto& c : cases) {
        char word[40];
        std::strcpy(word, c.in);
        strip_hadr(word);
        EXPECT_STREQ(word, c.out) << c.in;
    }
}

TEST_F(FwdConfig, ForwardHoursFollowTheScheduleLetterOfTheLocalHour) {
    load("N0AAA APUXAAAAAAAAAAAAAAAAAAAA n0aaa\n"
         "N0CCC APUXAAAAAAAAAAAAAAAAAAAA\n"
         "N0NON\n");
    const int64_t midnight = TEST_NOW - TEST_NOW % 86400;
    // Hour letter and the answers for the kinds personal, bulletin, other, no mail.
    struct Case { int hour; int answer[4]; };
    const Case cases[] = {{0, {2, 2, 2, 0}}, {1, {2, 2, 2, 2}}, {2, {2, 0, 0, 0}}, {3, {0, 0, 0, 0}}};
    for (const auto& c : cases) {
        clock.set_wall(midnight + c.hour * 3600 + 1800);
        clock_reset();
        for (int kind = 0; kind < 4; kind++) {
            EXPECT_EQ(isforwardtime("n0aaa", kind), c.answer[kind]) << c.hour << " " << kind;
            EXPECT_EQ(isforwardtime("N0CCC", kind), c.answer[kind] ? 1 : 0) << c.hour << " " << kind;  // no link
            EXPECT_EQ(isforwardtime("N0NON", kind), 0);
            EXPECT_EQ(isforwardtime("N0UNK", kind), 0);
        }
    }
    // The local hour, not the UTC one.
    boxparams.pcisutc = 0;
    boxparams.stimeoffset = 2;
    boxparams.summertime = 0;
    clock.set_zone(7200);
    clock.set_wall(midnight + 1800);   // 00:30 UTC is 02:30 local
    clock_reset();
    EXPECT_EQ(isforwardtime("N0AAA", FWDKIND_BULLETIN), 0);
    EXPECT_EQ(isforwardtime("N0AAA", FWDKIND_PERSONAL), 2);
}

TEST_F(FwdConfig, DirPathListsInTheSyntaxOfTheFile) {
    load(example);
    output.clear();
    listsink_t out = sink();
    printfwdlist("", out);
    const std::string head = "\n; BBS  012345678901234567890123 Path\n";
    EXPECT_EQ(output, std::string(ms(58)) +
                          head + "N0AAA  APAAAAAAAAAAAAAAAAAAAAAU N0AAA-8 N0DIG-2 \n -B2000 -R\n N0AAA .#SCA WW EU *TEST" +
                          head + "N0BBB  APAAAAAAAAAAAAAAAAAAAAAA N0DIG/N0BBB-1 \n -D\n EU N0BBB $WP" +
                          head + "N0CCC   \n N0CCC" +
                          head + "DUMMY  APAAAAAAAAAAAAAAAAAAAAAA FILE \n **" +
                          head + "N0BOX  APAAAAAAAAAAAAAAAAAAAAAA N0BOX-1 " + "\n");
    output.clear();
    printfwdlist("bb", out);
    EXPECT_EQ(output, std::string(ms(58)) + head + "N0BBB  APAAAAAAAAAAAAAAAAAAAAAA N0DIG/N0BBB-1 \n -D\n EU N0BBB $WP\n");
}

TEST_F(FwdConfig, DirPathWrapsDestinationsBeforeColumn78) {
    std::string text = "N0AAA - x\n";
    for (int i = 0; i < 12; i++) text += " DEST" + std::to_string(100 + i) + "\n";
    load(text);
    output.clear();
    listsink_t out = sink();
    printfwdlist("", out);
    size_t first = output.find("\n N0AAA");
    ASSERT_NE(first, std::string::npos);
    std::string dests = output.substr(first + 1);
    // " N0AAA" and nine " DEST1nn" make 78 characters: the tenth starts a new line.
    EXPECT_EQ(dests, " N0AAA DEST100 DEST101 DEST102 DEST103 DEST104 DEST105 DEST106 DEST107 DEST108\n"
                     " DEST109 DEST110 DEST111\n");
}

TEST_F(FwdConfig, DirDestinationsListsNamesOrTheirPartners) {
    load(example);
    output.clear();
    listsink_t out = sink();
    dirfwdlist("", out);
    auto col = [](const char* s) {
        char b[32];
        std::snprintf(b, sizeof b, "%-19s", s);
        return std::string(b);
    };
    EXPECT_EQ(output, std::string(ms(58)) + col("N0AAA") + " " + col(".#SCA") + " " + col("WW") + " " + col("EU") +
                          "\n" + col("*TEST") + " " + col("N0BBB") + " " + col("$WP") + " " + col("N0CCC") + "\n" +
                          col("**") + "\n");
    output.clear();
    dirfwdlist("eu", out);
    EXPECT_EQ(output, std::string(ms(58)) + "\n                 EU : N0AAA  N0BBB  \n");
}

TEST_F(FwdConfig, DirDestinationsPutsEightPartnersOnALine) {
    std::string text;
    for (int i = 0; i < 10; i++) text += "N" + std::to_string(i) + "AAA - x\n WW\n";
    load(text);
    output.clear();
    listsink_t out = sink();
    dirfwdlist("+", out);
    std::string ww = "\n                 WW : N0AAA  N1AAA  N2AAA  N3AAA  N4AAA  N5AAA  N6AAA  N7AAA  \n" +
                     std::string(23, ' ') + "N8AAA  N9AAA  ";
    EXPECT_NE(output.find(ww), std::string::npos) << output;
    EXPECT_NE(output.find("\n              N0AAA : N0AAA  "), std::string::npos);
}

TEST_F(FwdConfig, TcpPathKeepsItsAnswersAndHidesThemFromTheListing) {
    load("N0TCP - bbs.example-net.org:6300/=n0box=Se,cret1\n"
         "N0VSX - [::1]:8772/=N0BOX=pw\n"
         "N0RAD - n0nd/%n0bs/=c n0box\n");
    ASSERT_EQ(fwdtab.partnercount, 3);
    EXPECT_STREQ(partner("N0TCP").path, "bbs.example-net.org:6300/=n0box=Se cret1 ");
    EXPECT_TRUE(fwdpath_is_tcp(partner("N0TCP").path));
    fwdpath_t p;
    ASSERT_TRUE(fwdpath_parse(partner("N0TCP").path, p));
    EXPECT_EQ(p.kind, fwdpath_t::TCP);
    EXPECT_STREQ(p.host, "bbs.example-net.org");
    EXPECT_EQ(p.port, 6300);
    ASSERT_EQ(p.segments, 1);
    EXPECT_STREQ(p.segment[0], "=n0box=Se cret1");
    ASSERT_TRUE(fwdpath_parse(partner("N0VSX").path, p));
    EXPECT_EQ(p.kind, fwdpath_t::TCP);
    EXPECT_STREQ(p.host, "::1");
    EXPECT_EQ(p.port, 8772);
    ASSERT_TRUE(fwdpath_parse(partner("N0RAD").path, p));
    EXPECT_EQ(p.kind, fwdpath_t::RADIO);
    EXPECT_STREQ(p.target, "N0ND");
    ASSERT_EQ(p.segments, 2);
    EXPECT_STREQ(p.segment[0], "%N0BS");
    EXPECT_STREQ(p.segment[1], "=C N0BOX");
    output.clear();
    listsink_t out = sink();
    printfwdlist("N0", out);
    EXPECT_NE(output.find("N0TCP  APAAAAAAAAAAAAAAAAAAAAAA bbs.example-net.org:6300/=*** \n"), std::string::npos) << output;
    EXPECT_EQ(output.find("cret"), std::string::npos);
    EXPECT_EQ(output.find("=N0BOX=pw"), std::string::npos);
}

TEST_F(FwdConfig, PathFormsThatAreNoTcp) {
    for (const char* path : {"N0BBS-8 ", "N0DIG/N0BBS:1 ", "HOST: ", ":6300 ", "HOST:0 ", "HOST:65536 ", "HO ST:80 ",
                             "HOST:80X ", "[::1 ", "[::1]6300 ", ""})
        EXPECT_FALSE(fwdpath_is_tcp(path)) << path;
    fwdpath_t p;
    EXPECT_FALSE(fwdpath_parse("", p));
    EXPECT_FALSE(fwdpath_parse("a/b/c/d/e/f/g/h/i/j ", p));   // more steps than a connect can take
    // A step longer than its field (the path comes from any caller, not only from fwd.trn's bounded field).
    const std::string longstep = "N0BBS/=" + std::string(FWD_PATHSIZE + 10, 'x');
    EXPECT_FALSE(fwdpath_parse(longstep.c_str(), p));
    EXPECT_TRUE(fwdpath_parse("HOST:65535 ", p));
    EXPECT_EQ(p.port, 65535);
    // A step as long as the segment buffer or longer is refused, not copied
    // past it; one that fits is taken whole.
    const std::string fits(FWD_PATHSIZE - 1, 'S'), too_long(FWD_PATHSIZE, 'S');
    ASSERT_TRUE(fwdpath_parse(("N0BBS/" + fits).c_str(), p));
    EXPECT_EQ(p.segment[0], fits);
    EXPECT_FALSE(fwdpath_parse(("N0BBS/" + too_long).c_str(), p));
    EXPECT_FALSE(fwdpath_parse(("HOST:80/=a/" + std::string(3 * FWD_PATHSIZE, 'x')).c_str(), p));
}

TEST_F(FwdConfig, PartnerEntryOfTheCurrentTask) {
    load(example);
    in_task([&](taskstate_t&) { EXPECT_STREQ(fpara()->call, "N0BBB"); }, "N0BBB", 1);
    in_task([&](taskstate_t&) { EXPECT_STREQ(fpara()->call, "N0AAA"); }, "N0USR", 0);   // a user: the first entry
    userinit();
    user_t u{};
    ASSERT_EQ(loaduser("N0USF", u, 1), 1);
    std::strcpy(u.ufwd, "N0DIG N0USF-1");
    saveuser(u);
    in_task([&](taskstate_t&) {
        fwdpartner_t* p = fpara();
        EXPECT_STREQ(p->call, "N0USF");
        EXPECT_STREQ(p->path, "N0DIG N0USF-1");
        EXPECT_STREQ(p->schedule, FWD_ANYSCHEDULE);
        EXPECT_EQ(p->linkok, 1);
        EXPECT_EQ(p->ssid, 8);
        p->mailtx = 3;
        EXPECT_EQ(fpara(), p);   // one private entry per task
        EXPECT_EQ(fpara()->mailtx, 3);
    }, "N0USF", 2);
    while (logring_get() >= 0) {}
    bool returned = false;
    in_task([&](taskstate_t&) {
        fpara();
        returned = true;
    }, "N0UNK", 1);
    EXPECT_FALSE(returned);   // a configured-partner task without configuration ends
    std::string log;
    for (int c; (c = logring_get()) >= 0;) log += char(c);
    EXPECT_NE(log.find("fpara: N0UNK unknown fwd params"), std::string::npos) << log;
}

TEST_F(FwdConfig, ForwardTraceWritesOnlyWhereTheParameterSays) {
    load("N0AAA - x\nN0TTT - x\n -T\n");
    home.write("trace/keep", "");
    for (int mode : {0, 1, 2}) {
        boxparams.fwdtrace = uint16_t(mode);
        for (const char* call : {"N0AAA", "N0TTT"})
            in_task([&](taskstate_t&) { fwd_trace("SB ALL < N0USR\x1a hidden", std::to_string(mode).c_str(), 'S'); },
                    call, 1);
    }
    std::string a = home.read("trace/t_n0aaa.trn"), t = home.read("trace/t_n0ttt.trn");
    // "dd.mm.yy hh:mm:ssz", the task number, the direction, the entry up to the Ctrl-Z.
    std::string stamp = timestr(int32_t(TEST_NOW), 11);
    ASSERT_EQ(a.size(), stamp.size() + 1 + 4 + 14 + 2) << a;
    EXPECT_EQ(a.substr(0, 9), stamp.substr(0, 9));
    EXPECT_EQ(a.substr(stamp.size() + 3), "S SB ALL < N0USR\r\n");
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 2);
    in_task([&](taskstate_t&) { fwd_trace("---- ", "connect ok", '-'); }, "N0TTT", 1);
    t = home.read("trace/t_n0ttt.trn");
    EXPECT_NE(t.find("- ---- connect ok\r\n"), std::string::npos) << t;
}

}  // namespace
}  // namespace tarn
