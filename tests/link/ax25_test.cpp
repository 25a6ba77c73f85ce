// The AX.25 frame decoder of the monitor.
#include "link/ax25.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/l2addr.h"
#include "linktest.h"

namespace tarn {
namespace {

using test::Addr;

// A pid of -1, the default, is what the cases use for control bytes that carry no PID; the
// addresses go in the order destination, source, digipeaters.
std::string frame(std::vector<Addr> addrs, uint8_t control, int pid = -1, const std::string& info = "") {
    return test::ax25_encode(addrs, control, pid, info);
}

std::string text(const l2addr_t& a) {
    char t[L2_CALLTEXT];
    calltext(a, t);
    return t;
}

bool decode(const std::string& f, l2frame_t& out) {
    return ax25_decode(reinterpret_cast<const uint8_t*>(f.data()), f.size(), out);
}

TEST(Ax25, FrameTypesSequenceNumbersAndFlags) {
    struct Case { uint8_t control; bool dest_c; uint8_t type, nr, ns, poll, command; };
    // The low digits select the type and the top three bits are N(R): 0xE9 is 1110 1001, so N(R)
    // is 7, bit 4 (poll or final) is clear and 1001 means REJ. SREJ and XID still decode
    // successfully, but as FT_NONE.
    const Case cases[] = {
        {0xB6, true, FT_I, 5, 3, 1, 1},     // I, N(R) 5, P, N(S) 3
        {0x51, false, FT_RR, 2, 0, 1, 0},   // RR 2, final, response
        {0x05, true, FT_RNR, 0, 0, 0, 1},
        {0xE9, false, FT_REJ, 7, 0, 0, 0},
        {0x0D, true, FT_NONE, 0, 0, 0, 1},  // SREJ
        {0x3F, true, FT_SABM, 0, 0, 1, 1},
        {0x53, true, FT_DISC, 0, 0, 1, 1},
        {0x1F, false, FT_DM, 0, 0, 1, 0},
        {0x73, false, FT_UA, 0, 0, 1, 0},
        {0x87, false, FT_FRMR, 0, 0, 0, 0},
        {0xAF, true, FT_NONE, 0, 0, 0, 1},  // XID
    };
    for (const Case& c : cases) {
        l2frame_t f;
        ASSERT_TRUE(decode(frame({{"N0BBS", c.dest_c}, {"N0USR-3", !c.dest_c}}, c.control,
                                 c.control & 1 ? -1 : 0xF0, c.control & 1 ? "" : "hi"), f))
            << int(c.control);
        EXPECT_EQ(f.type, c.type) << int(c.control);
        EXPECT_EQ(f.nr, c.nr) << int(c.control);
        EXPECT_EQ(f.ns, c.ns) << int(c.control);
        EXPECT_EQ(f.poll, c.poll) << int(c.control);
        EXPECT_EQ(f.command, c.command) << int(c.control);
        EXPECT_EQ(text(f.dest), "N0BBS");
        EXPECT_EQ(text(f.source), "N0USR-3");
    }
}

TEST(Ax25, UiFrameWithDigipeatersPidAndText) {
    l2frame_t f;
    std::string raw = frame({{"MAIL", true}, {"N0BBS-8", false, false}, {"DB0AA", true}, {"DB0BB-2", true},
                             {"DB0CC", false}},
                            0x03, 0xCC, "payload\r");
    ASSERT_TRUE(decode(raw, f));
    EXPECT_EQ(f.type, FT_UI);
    EXPECT_EQ(f.pid, 0xCC);
    ASSERT_EQ(f.ndigi, 3);
    EXPECT_EQ(text(f.digi[1]), "DB0BB-2");
    // DB0AA and DB0BB carry the repeated mark and DB0CC does not, so two of three are passed.
    EXPECT_EQ(f.passed, 2);
    EXPECT_EQ(f.dama, 1);
    ASSERT_EQ(f.length, 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.info), f.length), "payload\r");
}

TEST(Ax25, MalformedFramesAreRefused) {
    std::string good = frame({{"N0BBS", true}, {"N0USR", false}}, 0x00, 0xF0, "x");
    l2frame_t f;
    ASSERT_TRUE(decode(good, f));
    std::string no_end = good;
    // Each address takes 7 bytes, so byte 13 is the last one of the source; without its end mark
    // the address field runs on into the control byte.
    no_end[13] = char(no_end[13] & ~1);               // the source is not marked last
    std::string bad_char = good;
    bad_char[2] = char(bad_char[2] | 1);               // extension bit inside a call
    // Eleven addresses are destination, source and nine digipeaters.
    std::vector<Addr> many(11, {"DB0AA", false});      // more than eight digipeaters
    // The cuts leave an incomplete source, then no control byte, then a control byte alone.
    const std::string cases[] = {
        good.substr(0, 13), good.substr(0, 14), good.substr(0, 15) /* I frame without PID */, no_end, bad_char,
        frame(many, 0x03, 0xF0), "",
    };
    for (const std::string& c : cases) EXPECT_FALSE(decode(c, f)) << c.size();
}

}  // namespace
}  // namespace tarn
