// YAPP in both directions through a scripted station: the packet sequence
// with and without the checksum extension, resumption, cancels from the
// station, a station that vanishes, and streams of noise.
#include "transfer/yapp.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app/sysopcmd.h"
#include "kernel/timedate.h"
#include "util/fileutil.h"
#include "transfer/xfertest.h"

namespace tarn {
namespace {

using test::bytes;
using test::Step;

// Control packets are two bytes, a type and a subtype. In the scripts RR answers SI, AF answers
// EF, AT answers ET and CA answers a cancel; a header is answered with RF, or with RT when
// checksums are to follow.
const std::string SI = bytes({5, 1}), RR = bytes({6, 1}), RF = bytes({6, 2}), RT = bytes({6, 6});
const std::string AF = bytes({6, 3}), AT = bytes({6, 4}), CA = bytes({6, 5});
const std::string EF = bytes({3, 1}), ET = bytes({4, 1});
// A DOS time stamp: hd() writes it as eight hex digits, and the tests compare the file time with
// undostime() of it.
constexpr uint32_t STAMP = 0x5A2B6C3D;

// Bytes in which no two neighbours form a control packet (consecutive values
// differ by 7), CR, LF and NUL among them.
std::string pattern(size_t n, size_t from = 0) {
    std::string s;
    // The values repeat after 251 bytes, not 256, so neighbouring full blocks differ and a lost,
    // doubled or swapped block shows in the comparison.
    for (size_t i = from; i < from + n; i++) s += char((i * 7 + 3) % 251);
    return s;
}

// Builds one data packet from 1 to 256 bytes; the length byte 0 stands for 256, so data must not
// be empty. The checksum is the sum of the data bytes modulo 256, without type and length. A
// sum_delta other than 0 spoils it on purpose.
std::string dt(const std::string& data, bool extended, int sum_delta = 0) {
    std::string p = bytes({2, int(data.size() == 256 ? 0 : data.size())}) + data;
    uint8_t sum = 0;
    for (char c : data) sum = uint8_t(sum + uint8_t(c));
    if (extended) p += char(uint8_t(sum + sum_delta));
    return p;
}

// DT packets of 256 bytes (the last one shorter) for all of data.
std::string dts(const std::string& data, bool extended) {
    std::string p;
    for (size_t at = 0; at < data.size(); at += 256) p += dt(data.substr(at, 256), extended);
    return p;
}

// The length must fit in one byte, so text may have at most 255 characters. The tests use kind 1
// for headers, 21 for NR and 24 for CN.
std::string text_packet(int kind, const std::string& text) { return bytes({kind, int(text.size())}) + text; }

std::string hd(const std::string& name, size_t size, bool with_time) {
    // Every field ends in a NUL: the name, the size in decimal and, if wanted, the time. It is the
    // third field that makes the receiver answer RT and expect checksums.
    std::string body = name + '\0' + std::to_string(size) + '\0';
    if (with_time) {
        char t[9];
        std::snprintf(t, sizeof t, "%08X", STAMP);
        body += std::string(t) + '\0';
    }
    return text_packet(1, body);
}

// What the mailbox sent as a YAPP sender, taken apart.
struct SentFile {
    std::string header;      // the body of HD
    std::string data;        // of all DT packets
    int blocks = 0;
    // Checked only when decode() is told to expect checksums; otherwise it stays true.
    bool sums_ok = true;
    bool ef = false, et = false;
};

// Walks from packet to packet and steps over anything else byte by byte, such as the text around a
// transfer. Callers that need the header strip the leading SI first: its second byte 1 followed by
// the 1 of HD would pass for a header of length 1. The data is still found without stripping.
SentFile decode(const std::string& s, bool extended) {
    SentFile f;
    for (size_t i = 0; i + 1 < s.size();) {
        uint8_t a = uint8_t(s[i]), n = uint8_t(s[i + 1]);
        if (a == 1 && f.header.empty()) {
            f.header = s.substr(i + 2, n);
            i += 2 + n;
        } else if (a == 2) {
            size_t len = n ? n : 256;
            std::string d = s.substr(i + 2, len);
            uint8_t sum = 0;
            for (char c : d) sum = uint8_t(sum + uint8_t(c));
            // A block whose checksum byte is missing at the end of the stream counts as a bad sum,
            // and the size test keeps the index in range.
            if (extended && (i + 2 + len >= s.size() || uint8_t(s[i + 2 + len]) != sum)) f.sums_ok = false;
            f.data += d;
            f.blocks++;
            i += 2 + len + (extended ? 1 : 0);
        } else if (a == 3 && n == 1) {
            f.ef = true;
            i += 2;
        } else if (a == 4 && n == 1) {
            f.et = true;
            i += 2;
        } else {
            i++;
        }
    }
    return f;
}

class Yapp : public test::TransferTest {
protected:
    // Runs one transfer with a new yapp object and checks its result: 1 for a completed transfer,
    // 0 for one that ended early.
    std::string send(const char* name, std::vector<Step> steps, int expect_result) {
        return run(std::move(steps), [&] {
            yapp x;
            x.setfile(name);
            EXPECT_EQ(x.send(), expect_result);
        });
    }
    std::string receive(std::vector<Step> steps, int expect_result) {
        return run(std::move(steps), [&] {
            yapp x;
            x.setfile("files/in.bin");
            EXPECT_EQ(x.receive(), expect_result);
        });
    }
    // The prompt as raw bytes, with CR as line end, because the steps are matched against the
    // unconverted output. The station must see it before it sends SI.
    static std::string waiting() { return "Now waiting for YAPP-file files/in.bin\r"; }
};

// ---- the mailbox sends --------------------------------------------------------

TEST_F(Yapp, SendsWithTheExtensionWhenTheStationTakesIt) {
    const std::string data = pattern(700);
    home.write("files/out.bin", data);
    setfiletime("files/out.bin", test::T0 - 86400);
    // The explicit length 8 keeps the NUL after the name in the expected bytes. Waiting for EF in
    // the raw output works because pattern() holds no neighbouring bytes 3 and 1.
    std::string sent = send("files/out.bin", {{SI, RR}, {std::string("out.bin\0", 8) + "700", RT}, {EF, AF}, {ET, AT}}, 1);
    ASSERT_EQ(sent.compare(0, 2, SI), 0);
    SentFile f = decode(sent.substr(2), true);
    char stamp[9];
    std::snprintf(stamp, sizeof stamp, "%08X", dostime(test::T0 - 86400));
    // The literal is split because "\0700" would be read as the octal escape \070 followed by a 0.
    // Its 12 bytes are 7 + 1 for the name and 3 + 1 for the size.
    EXPECT_EQ(f.header, std::string("out.bin\0" "700\0", 12) + stamp + '\0');
    // SI fills bytes 0 and 1 and the type of HD byte 2, so the length is byte 3: 7 for the name, 3
    // for the digits of 700, and 11 for eight hex digits and three NULs.
    EXPECT_EQ(uint8_t(sent[3]), 7 + 3 + 11);   // the length byte of HD
    EXPECT_EQ(f.data, data);
    // 700 = 256 + 256 + 188.
    EXPECT_EQ(f.blocks, 3);
    EXPECT_TRUE(f.sums_ok);
    EXPECT_TRUE(f.ef && f.et);
    EXPECT_NE(test::as_text(sent).find("\nYAPP-TX OK ("), std::string::npos);
}

TEST_F(Yapp, SendResumesWhereTheStationAsks) {
    const std::string data = pattern(1500);
    home.write("files/out.bin", data);
    // An NR packet whose text is R, an offset and C asks the sender to resume there, with
    // checksums. The 9 bytes are 2 + 5 + 2, NULs included.
    std::string resume = text_packet(21, std::string("R\0" "1000\0" "C\0", 9));
    std::string sent = send("files/out.bin", {{SI, RR}, {std::string("\0" "1500\0", 6), resume}, {EF, AF}, {ET, AT}}, 1);
    SentFile f = decode(sent.substr(2), true);
    EXPECT_EQ(f.data, data.substr(1000));
    EXPECT_TRUE(f.sums_ok);
    // The remaining 500 bytes go out as 256 + 244, so blocks are counted from the resumed offset.
    EXPECT_EQ(f.blocks, 2);
}

TEST_F(Yapp, SendEndsOnRefusalsCancelsAndWrongAnswers) {
    home.write("files/out.bin", pattern(3000));
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string said;         // text the mailbox shows
        std::string packet;       // a packet the mailbox must have sent
    };
    // The bytes 2 and 0 are the start of a full 256-byte block, so those replies arrive while data
    // is being sent. A CN is confirmed with CA and its text shown; an NR counts as a refusal
    // unless it carries a resume request.
    const Case cases[] = {
        {"NR instead of RR", {{SI, text_packet(21, "busy")}}, "\n*** YAPP transmission aborted (NR received)\n", ""},
        {"NR that is no resumption", {{SI, RR}, {std::string("3000\0", 5), text_packet(21, "X")}},
         "\n*** YAPP transmission aborted (NR received)\n", ""},
        {"CN during the data",
         {{SI, RR}, {std::string("3000\0", 5), RF}, {bytes({2, 0}), text_packet(24, "no room")}},
         "\n*** YAPP transmission aborted: no room\n", CA},
        {"other packet during the data", {{SI, RR}, {std::string("3000\0", 5), RF}, {bytes({2, 0}), RR}},
         "\n*** YAPP transmission aborted (without CN)\n", ""},
        {"EF not answered with AF", {{SI, RR}, {std::string("3000\0", 5), RF}, {EF, RR}}, "",
         text_packet(24, "\nUnexpected YAPP-sequence 0x06 0x01 in ystate SE.\n")},
    };
    for (const Case& c : cases) {
        std::string sent = send("files/out.bin", c.steps, 0);
        if (!c.said.empty()) {
            EXPECT_NE(test::as_text(sent).find(c.said), std::string::npos) << c.what;
        }
        if (!c.packet.empty()) {
            EXPECT_NE(sent.find(c.packet), std::string::npos) << c.what;
        }
        EXPECT_FALSE(decode(sent, false).et) << c.what;
        // A cancel in the middle stops the data at once.
        if (c.said.find("aborted:") != std::string::npos || c.said.find("without CN") != std::string::npos) {
            // Fewer than 1000 of the 3000 bytes allows at most three full blocks after the cancel
            // became available.
            EXPECT_LT(decode(sent, false).data.size(), 1000u) << c.what;
        }
    }
}

// ---- the mailbox receives -------------------------------------------------------

TEST_F(Yapp, ReceivesWithTheExtensionAndTheTimeStamp) {
    const std::string data = pattern(300);
    // The station sends all blocks and EF in one reply, so the receiver has to find the packet
    // borders itself, here after 256 and 44 bytes of data.
    std::string sent = receive({{waiting(), SI},
                                {RR, hd("in.bin", 300, true)},
                                {RT, dts(data, true) + EF},
                                {AF, ET}},
                               1);
    EXPECT_EQ(home.read("files/in.bin"), data);
    EXPECT_EQ(regfiletime("files/in.bin"), undostime(STAMP));
    EXPECT_NE(sent.find(AT), std::string::npos);
    EXPECT_NE(test::as_text(sent).find("\nYAPP-RX OK ("), std::string::npos);
    // Neither working name may remain once the file has been stored.
    EXPECT_FALSE(home.exists("files/in.bin$$$"));
    EXPECT_FALSE(home.exists(std::string("files/in.bin") + YAPP_PARTIAL));
}

TEST_F(Yapp, HeaderWithoutTimeMeansNoChecksums) {
    const std::string data = pattern(256 + 10);   // a full block (length byte 0) and a short one
    std::string sent = receive({{waiting(), SI}, {RR, hd("in.bin", data.size(), false)},
                                {RF, dts(data, false) + EF}, {AF, ET}},
                               1);
    EXPECT_EQ(home.read("files/in.bin"), data);
    EXPECT_NE(regfiletime("files/in.bin"), undostime(STAMP));
    EXPECT_EQ(sent.find(RT), std::string::npos);
}

TEST_F(Yapp, AnInterruptedReceptionNeverReplacesTheFileAndCanBeResumed) {
    const std::string data = pattern(700);
    const std::string part = std::string("files/in.bin") + YAPP_PARTIAL;
    // The three bytes of the old file are taken as the part already received, so the mailbox asks
    // to resume at 3. The 253 bytes of the first block then bring the partial file to 256, the
    // offset of the second request.
    home.write("files/in.bin", "old");
    // The station vanishes after the first block: the old file stays whole.
    receive({{waiting(), SI}, {RR, hd("in.bin", 700, true)}, {std::string("R\0" "3\0" "C\0", 6), dt(data.substr(0, 253), true)}}, 0);
    EXPECT_EQ(home.read("files/in.bin"), "old");
    EXPECT_EQ(home.read(part), "old" + data.substr(0, 253));
    // The next reception asks to resume at the part's size and completes it.
    std::string sent = receive({{waiting(), SI},
                                {RR, hd("in.bin", 700, true)},
                                {std::string("R\0" "256\0" "C\0", 8), dts(data.substr(253), true) + EF},
                                {AF, ET}},
                               1);
    EXPECT_NE(test::as_text(sent).find("File exists, data will be appended without check.\n"), std::string::npos);
    // The result has 3 + 700 = 703 bytes although the header announces 700: the old bytes are kept
    // unchecked, and EF ends the reception.
    EXPECT_EQ(home.read("files/in.bin"), "old" + data);
    EXPECT_FALSE(home.exists(part));
}

TEST_F(Yapp, ReceptionEndsOnCancelChecksumErrorAndStrayPackets) {
    const std::string data = pattern(300);
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string packet;   // what the mailbox must have sent
        std::string said;
    };
    // The checksum case sends a sum one too high, which the mailbox must answer with a CN giving
    // the reason; the station confirms with CA. Packets that do not fit the state are reported in
    // a CN naming their two bytes and the state.
    const Case cases[] = {
        {"CN from the station", {{waiting(), SI}, {RR, hd("in.bin", 300, true)}, {RT, dt(data.substr(0, 100), true) + text_packet(24, "user abort")}},
         CA, "\n*** YAPP reception aborted: user abort\n"},
        {"checksum error", {{waiting(), SI}, {RR, hd("in.bin", 300, true)}, {RT, dt(data.substr(0, 100), true, 1) + dt(data.substr(100), true)},
                            {"Checksum error", CA}},
         text_packet(24, "Checksum error"), "\n*** YAPP reception aborted: Checksum error\n"},
        {"a packet before SI", {{waiting(), RR}}, text_packet(24, "\nUnexpected YAPP-sequence 0x06 0x01 in ystate R.\n"), ""},
        {"NR before SI", {{waiting(), text_packet(21, "")}}, "", "\n*** YAPP reception aborted (NR received)\n"},
        {"EF instead of a header", {{waiting(), SI}, {RR, EF}}, text_packet(24, "\nUnexpected YAPP-sequence 0x03 0x01 in ystate RH.\n"), ""},
        {"SI during the data", {{waiting(), SI}, {RR, hd("in.bin", 300, true)}, {RT, SI}},
         text_packet(24, "\nUnexpected YAPP-sequence 0x05 0x01 in ystate RD.\n"), ""},
    };
    for (const Case& c : cases) {
        // A partial file left by the case before would turn the next reception into a resumption,
        // and its step waiting for RT would never be met. Removing a file that does not exist is
        // no error.
        std::filesystem::remove(home.path() + "/files/in.bin" + YAPP_PARTIAL);
        std::string sent = receive(c.steps, 0);
        if (!c.packet.empty()) {
            EXPECT_NE(sent.find(c.packet), std::string::npos) << c.what;
        }
        if (!c.said.empty()) {
            EXPECT_NE(test::as_text(sent).find(c.said), std::string::npos) << c.what;
        }
        // Blocks received before the end must not appear under the final name.
        EXPECT_FALSE(home.exists("files/in.bin")) << c.what;
    }
}

TEST_F(Yapp, SysopCommandsUseTheHomeDirectoryOnly) {
    home.write("files/out.bin", pattern(10));
    // The script serves only the first command; the second must fail on its path before any packet
    // is exchanged.
    std::string sent = run({{SI, RR}, {std::string("10\0", 3), RF}, {EF, AF}, {ET, AT}}, [] {
        current_task->taskstate->sysop = 1;
        sysopcmd("RYAPP files/out.bin");
        sysopcmd("WYAPP ../escape.bin");
    });
    EXPECT_EQ(decode(sent, false).data, pattern(10));
    EXPECT_EQ(sent.compare(0, 2, SI), 0);   // no line feed in front of the first packet
    EXPECT_NE(test::as_text(sent).find("Cannot open ../escape.bin."), std::string::npos);
}

TEST_F(Yapp, NoiseNeverCrashesEitherSide) {
    home.write("files/out.bin", pattern(2000));
    std::mt19937 gen(7);
    // The four starts bring the noise to different depths: no session yet, after SI, after a
    // header with checksums, and after one without, where the first noise byte becomes the length
    // of a data packet.
    const std::string starts[] = {"", SI, SI + hd("x", 10, true), SI + hd("x", 10, false) + bytes({2})};
    for (int round = 0; round < 200; round++) {
        std::string noise = starts[round % 4];
        size_t n = gen() % 600;
        for (size_t i = 0; i < n; i++) {
            // Mostly protocol bytes, so that the noise reaches deep states.
            int r = int(gen() % 16);
            // About half the bytes are packet types, the rest arbitrary.
            noise += char(r < 8 ? "\x01\x02\x03\x04\x05\x06\x15\x18"[r] : int(gen() & 0xFF));
        }
        // The empty expectation is met at once, so all the noise is ready at the first read, and
        // the station is gone when it runs out. Results are not checked, since only returning
        // without a crash matters here.
        run({{"", noise}}, [] {
            yapp rx;
            rx.setfile("files/in.bin");
            rx.receive();
        });
        run({{"", noise}}, [] {
            yapp tx;
            tx.setfile("files/out.bin");
            tx.send();
        });
        // Both names are cleared so that the next round starts a new reception instead of resuming
        // this one.
        xunlink("files/in.bin");
        xunlink((std::string("files/in.bin") + YAPP_PARTIAL).c_str());
    }
    // Whatever the station sent, the sender must have left its source file unchanged.
    EXPECT_EQ(home.read("files/out.bin"), pattern(2000));
}

}  // namespace
}  // namespace tarn
