// A whole incoming forward session against a partner that sends the input:
// its identifier line, then FBB proposal blocks, answers, compressed message
// blocks and "FS" lines, or plain-text forward. This reads the partner's
// identifier, proposals and checksums, the binary block stream and the
// LZHUF data, and saves what arrives (header lines, routing lines, white
// pages). Every input starts from a fresh home with one partner N0FWD.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "post/fwdconfig.h"
#include "forward/fwdconnect.h"
#include "forward/fwdlines.h"
#include "post/hadr.h"
#include "post/route.h"
#include "fuzzhome.h"
#include "kernel/boxparams.h"
#include "kernel/timedate.h"
#include "store/bid.h"
#include "post/accept.h"
#include "store/boards.h"
#include "store/indexbuild.h"
#include "store/mailheader.h"
#include "post/savemail.h"
#include "connection/userio.h"
#include "testutil/testenv.h"
#include "users/userdb.h"

namespace {

constexpr char FWD_TRN[] =
    "N0FWD  AAAAAAAAAAAAAAAAAAAAAAAA n0fwd\n"
    "       N0FWD WW\n";
constexpr char BOARDS[] = "; Tarnmail Bulletin Listfile\n;\nall        60   0\n test      30   5\n";

void write(const char* name, const char* text) {
    FILE* f = std::fopen(name, "w");
    std::fputs(text, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarn;
    fuzz::home();
    test::TestHome home;   // a fresh store for every input
    for (const char* d : {"msg", "trace", "temp", "fwd", "fwd/wlog", "fwd/fbb"}) mkdir(d, 0755);
    write(FWD_FILE, FWD_TRN);
    write(BOARDS_FILE, BOARDS);
    fuzz::link_input.assign(reinterpret_cast<const char*>(data), size);
    fuzz::in_task([&](taskstate_t& ts) {
        mailheader_hooks.bid_new = &bid_new;
        indexbuild_hooks.bidnewfilename = &bidnewfilename;
        indexbuild_hooks.bidrein = &bidrein;
        route_install();
        boxparams.fwdtimeout = 30;
        boxparams.disable = 0;   // a mailbox taking mail
        boxparams.ltquery = 0;
        boxparams.holdtime = 0;
        std::strcpy(boxparams.m_filter, "off");
        accept_hooks.fwd_answer = [](const char* line) {
            fwd_putline(line);
            flushout();
        };
        bidinit();
        initfwdlist();
        readtree();
        std::strcpy(ts.logincall, "N0FWD");
        std::strcpy(ts.uplink, "TEST");
        ts.logintime = utcnow();
        loaduser("N0FWD", ts.user, 1);
        ts.fwdmode = 1;
        fwdmainloop();
    });
    indexbuild_hooks = indexbuild_hooks_t{};
    mailheader_hooks = mailheader_hooks_t{};
    savemail_hooks = savemail_hooks_t{};
    accept_hooks = accept_hooks_t{};
    hadr_hooks = hadr_hooks_t{};
    boards_reset();
    fwdconfig_reset();
    hadr_reset();
    biddb_reset();
    userdb_reset();
    return 0;
}
