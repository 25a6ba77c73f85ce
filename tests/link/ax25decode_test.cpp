// The AX.25 decoder: fields of each frame class, the address field's
// limits, truncated frames, and random bytes under the sanitizers.
#include "link/ax25decode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarn {
namespace {

std::vector<uint8_t> unhex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string text(const ax25addr_t& a) {
    char buf[AX25_CALLTEXT];
    ax25_calltext(a, buf);
    return buf;
}

// One address of 7 bytes; flags are the C/H bit and the end mark.
std::vector<uint8_t> address(const char* call, int ssid, bool ch, bool last) {
    std::vector<uint8_t> a;
    std::string c = call;
    c.resize(6, ' ');
    for (char x : c) a.push_back(uint8_t(x << 1));
    a.push_back(uint8_t(0x60 | ssid << 1 | (ch ? 0x80 : 0) | (last ? 1 : 0)));
    return a;
}

// destination, source and n digipeaters DIGI1..DIGIn, then the tail bytes.
std::vector<uint8_t> frame(int ndigis, std::vector<uint8_t> tail) {
    std::vector<uint8_t> f = address("N0BBS", 0, true, false);
    auto src = address("N0USR", 3, false, ndigis == 0);
    f.insert(f.end(), src.begin(), src.end());
    for (int i = 0; i < ndigis; i++) {
        auto d = address(("DIGI" + std::to_string(i + 1)).c_str(), 0, i < 2, i == ndigis - 1);
        f.insert(f.end(), d.begin(), d.end());
    }
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
}

TEST(Ax25Decode, AddressesSsidsAndRepeatedMarks) {
    // N0CALL-1 to BEACON via WIDE1-1 (repeated) and WIDE2-2, UI, PID F0.
    auto f = unhex("848A82869E9CE09C608682989862AE92888A6240E2AE92888A64406503F048656C6C6F0D");
    ax25frame_t d;
    ASSERT_EQ(ax25_decode(f.data(), f.size(), d), AX25_OK);
    EXPECT_EQ(text(d.dest), "BEACON");
    EXPECT_EQ(text(d.src), "N0CALL-1");
    ASSERT_EQ(d.ndigis, 2);
    EXPECT_EQ(text(d.digis[0]), "WIDE1-1");
    EXPECT_EQ(text(d.digis[1]), "WIDE2-2");
    EXPECT_EQ(d.passed, 1);
    EXPECT_EQ(d.type, AXF_UI);
    EXPECT_TRUE(d.command);
    EXPECT_FALSE(d.pf);
    EXPECT_TRUE(d.haspid);
    EXPECT_EQ(d.pid, 0xF0);
    EXPECT_FALSE(d.dama);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.info), d.infolen), "Hello\r");
}

TEST(Ax25Decode, ControlFieldOfEveryClass) {
    struct Case {
        uint8_t control;
        uint8_t type;
        bool pf;
        int nr, ns;
        bool haspid;
    };
    const Case cases[] = {
        {0x52, AXF_I, true, 2, 1, true},   {0xEE, AXF_I, false, 7, 7, true},
        {0xB1, AXF_RR, true, 5, 0, false}, {0x65, AXF_RNR, false, 3, 0, false},
        {0xE9, AXF_REJ, false, 7, 0, false}, {0x3D, AXF_SREJ, true, 1, 0, false},
        {0x3F, AXF_SABM, true, 0, 0, false}, {0x2F, AXF_SABM, false, 0, 0, false},
        {0x7F, AXF_SABME, true, 0, 0, false}, {0x53, AXF_DISC, true, 0, 0, false},
        {0x1F, AXF_DM, true, 0, 0, false},  {0x73, AXF_UA, true, 0, 0, false},
        {0x97, AXF_FRMR, true, 0, 0, false}, {0x03, AXF_UI, false, 0, 0, true},
        {0x13, AXF_UI, true, 0, 0, true},   {0xBF, AXF_XID, true, 0, 0, false},
        {0xE3, AXF_TEST, false, 0, 0, false}, {0x8F, AXF_UNKNOWN, false, 0, 0, false},
        {0xCB, AXF_UNKNOWN, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        auto f = frame(0, {c.control, 0xF0, 'x'});
        ax25frame_t d;
        ASSERT_EQ(ax25_decode(f.data(), f.size(), d), AX25_OK) << int(c.control);
        EXPECT_EQ(d.type, c.type) << std::hex << int(c.control);
        EXPECT_EQ(d.pf, c.pf) << std::hex << int(c.control);
        EXPECT_EQ(d.nr, c.nr) << std::hex << int(c.control);
        EXPECT_EQ(d.ns, c.ns) << std::hex << int(c.control);
        EXPECT_EQ(d.haspid, c.haspid) << std::hex << int(c.control);
        // Without a PID the byte after the control field is information.
        EXPECT_EQ(d.infolen, c.haspid ? 1u : 2u) << std::hex << int(c.control);
    }
}

TEST(Ax25Decode, CommandAndResponseFromTheCBits) {
    struct Case {
        bool destc, srcc, command;
    };
    for (Case c : {Case{true, false, true}, Case{false, true, false}, Case{false, false, true},
                   Case{true, true, true}}) {
        auto f = address("N0BBS", 0, c.destc, false);
        auto s = address("N0USR", 0, c.srcc, true);
        f.insert(f.end(), s.begin(), s.end());
        f.push_back(0x11);  // RR with P/F
        ax25frame_t d;
        ASSERT_EQ(ax25_decode(f.data(), f.size(), d), AX25_OK);
        EXPECT_EQ(d.command, c.command) << c.destc << c.srcc;
    }
}

TEST(Ax25Decode, DamaMasterClearsTheReservedSourceBit) {
    auto f = frame(0, {0x03, 0xF0});
    ax25frame_t d;
    ASSERT_EQ(ax25_decode(f.data(), f.size(), d), AX25_OK);
    EXPECT_FALSE(d.dama);
    f[13] &= ~0x20;
    ASSERT_EQ(ax25_decode(f.data(), f.size(), d), AX25_OK);
    EXPECT_TRUE(d.dama);
}

TEST(Ax25Decode, PassedCountFollowsTheLastRepeatedDigipeater) {
    auto f = frame(4, {0x03, 0xF0});  // DIGI1 and DIGI2 repeated
    ax25frame_t d;
    ASSERT_EQ(ax25_decode(f.data(), f.size(), d), AX25_OK);
    EXPECT_EQ(d.ndigis, 4);
    EXPECT_EQ(d.passed, 2);
    f[14 + 7 * 3 + 6] |= 0x80;  // DIGI4 marked as well: all four count as passed
    ASSERT_EQ(ax25_decode(f.data(), f.size(), d), AX25_OK);
    EXPECT_EQ(d.passed, 4);
}

TEST(Ax25Decode, AddressFieldLimits) {
    ax25frame_t d;
    auto eight = frame(8, {0x03, 0xF0});
    ASSERT_EQ(ax25_decode(eight.data(), eight.size(), d), AX25_OK);
    EXPECT_EQ(d.ndigis, 8);
    EXPECT_EQ(text(d.digis[7]), "DIGI8");

    auto nine = frame(9, {0x03, 0xF0});
    EXPECT_EQ(ax25_decode(nine.data(), nine.size(), d), AX25_BADADDR);

    auto one = address("N0BBS", 0, true, true);  // the destination ends the field
    one.insert(one.end(), {0x03, 0xF0, 'x', 'y', 'z', 'z', 'z', 'z'});
    EXPECT_EQ(ax25_decode(one.data(), one.size(), d), AX25_BADADDR);
}

TEST(Ax25Decode, EveryTruncationIsRefusedUpToTheLastNeededByte) {
    struct Case {
        std::vector<uint8_t> f;
        size_t needed;  // shortest length that decodes
    };
    const Case cases[] = {
        {frame(2, {0x00, 0xF0, 'a', 'b'}), 14 + 14 + 2},  // I: control and PID
        {frame(0, {0x03, 0xCC}), 14 + 2},                 // UI: control and PID
        {frame(1, {0x3F}), 14 + 7 + 1},                   // SABM: control only
    };
    for (const Case& c : cases) {
        for (size_t len = 0; len <= c.f.size(); len++) {
            // A fresh copy of exactly len bytes, so that the sanitizer sees any over-read.
            std::vector<uint8_t> part(c.f.begin(), c.f.begin() + long(len));
            ax25frame_t d;
            int r = ax25_decode(part.data(), part.size(), d);
            if (len < c.needed) {
                EXPECT_EQ(r, AX25_TRUNCATED) << len;
            } else {
                ASSERT_EQ(r, AX25_OK) << len;
                EXPECT_EQ(d.infolen, len - c.needed);
            }
        }
    }
}

TEST(Ax25Decode, CallTextOfOddCharacters) {
    struct Case {
        const char call[7];
        int ssid;
        const char* text;
    };
    const Case cases[] = {
        {"N0CALL", 0, "N0CALL"},  {"N0CALL", 12, "N0CALL-12"}, {"AB    ", 15, "AB-15"},
        {"A,B C ", 0, "ABC"},     {"\x01X\x1F   ", 1, "^AX^_-1"},  {"      ", 0, ""},
    };
    for (const Case& c : cases) {
        ax25addr_t a;
        std::copy(c.call, c.call + 6, a.call);
        a.ssid = uint8_t(c.ssid);
        EXPECT_EQ(text(a), c.text);
    }
}

void check_invariants(const std::vector<uint8_t>& f, const ax25frame_t& d) {
    ASSERT_LE(d.ndigis, AX25_MAXDIGIS);
    ASSERT_LE(d.passed, d.ndigis);
    ASSERT_GE(d.info, f.data());
    ASSERT_EQ(d.info + d.infolen, f.data() + f.size());
    char buf[AX25_CALLTEXT];
    ax25_calltext(d.src, buf);
    ax25_calltext(d.dest, buf);
    for (int i = 0; i < d.ndigis; i++) ax25_calltext(d.digis[i], buf);
}

// Random bytes, and valid frames with random bytes changed, cut or added:
// every result is either a refusal or a frame whose fields stay inside the
// buffer. Run under the sanitizers (TARNMAIL_SANITIZE) to catch any read
// past the end.
TEST(Ax25Decode, FuzzedInputNeverReadsOutsideTheFrame) {
    std::mt19937 rng(20240611);
    auto byte = [&] { return uint8_t(rng() & 0xFF); };
    int decoded = 0;
    for (int round = 0; round < 20000; round++) {
        std::vector<uint8_t> f;
        if (round % 2) {
            f.resize(rng() % 120);
            for (auto& b : f) b = byte();
            // Often end the address field early so that later fields are reached.
            if (f.size() > 14 && rng() % 2) f[13] |= 1;
        } else {
            f = frame(int(rng() % 9), {byte(), byte(), byte(), byte()});
            for (int n = int(rng() % 4); n > 0; n--) f[rng() % f.size()] = byte();
            f.resize(rng() % (f.size() + 1));
        }
        ax25frame_t d;
        int r = ax25_decode(f.data(), f.size(), d);
        ASSERT_TRUE(r == AX25_OK || r == AX25_TRUNCATED || r == AX25_BADADDR);
        if (r == AX25_OK) {
            decoded++;
            check_invariants(f, d);
        }
    }
    EXPECT_GT(decoded, 1000);  // the mutated frames reach the later fields
}

}  // namespace
}  // namespace tarn
