// AutoBIN in both directions through a scripted station: the header line,
// the raw bytes, the CRC check, and that a failed reception leaves the old
// file as it was and no scratch file behind.
#include "transfer/autobin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "app/sysopcmd.h"
#include "kernel/timedate.h"
#include "util/fileutil.h"
#include "util/crc.h"
#include "transfer/xfertest.h"

namespace tarn {
namespace {

using test::Step;

// Every byte value, CR and LF among them, so that nothing is converted.
std::string all_bytes() {
    // Three rounds of 256 values, 768 bytes in all; char(c) turns 128 and above into the high
    // bytes.
    std::string s;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 256; c++) s += char(c);
    return s;
}

uint16_t crc_of(const std::string& data) {
    crcthp crc;
    crc.add_buffer(data.data(), data.size());
    return crc.value;
}

// Builds the line a sending station starts with. For 768 bytes and CRC 42 it is
// "#BIN#768#|00042#$5A2B6C3D#name.bin" and a CR. A negative crc leaves out the "#|" field, which
// gives the header without a CRC.
std::string header(const std::string& data, long crc, const char* stamp = "$5A2B6C3D#") {
    std::string h = "#BIN#" + std::to_string(data.size());
    if (crc >= 0) {
        char c[32];
        std::snprintf(c, sizeof c, "#|%05ld", crc);
        h += c;
    }
    return h + "#" + stamp + "name.bin\r";
}

class AutoBin : public test::TransferTest {};

TEST_F(AutoBin, SendsHeaderThenTheBytesUnchanged) {
    std::string data = all_bytes();
    home.write("files/prog.bin", data);
    // One day before the clock's start, so a header stamped with the current time instead of the
    // file's would be noticed.
    setfiletime("files/prog.bin", test::T0 - 86400);
    std::string sent = run({}, [] {
        autobin x;
        x.setfile("files/prog.bin");
        EXPECT_EQ(x.send(), 1);
    });
    // The expected name is "prog.bin" alone: the directory given to setfile does not go out on the
    // link.
    char head[80];
    std::snprintf(head, sizeof head, "#BIN#%zu#|%05u#$%08X#prog.bin\r", data.size(), crc_of(data),
                  dostime(test::T0 - 86400));
    ASSERT_EQ(sent.compare(0, std::strlen(head), head), 0) << sent.substr(0, 60);
    EXPECT_EQ(sent.substr(std::strlen(head), data.size()), data);
    char tail[60];
    std::snprintf(tail, sizeof tail, "\rBIN-TX OK (%05u/%04Xh, ", crc_of(data), crc_of(data));
    // The search starts where the data ends and must succeed at that very position, so no stray
    // byte may stand between the data and the closing line. What follows the comma is not
    // compared.
    EXPECT_EQ(sent.find(tail, std::strlen(head) + data.size()), std::strlen(head) + data.size());
}

TEST_F(AutoBin, RefusesEmptyMissingAndUnnamedFiles) {
    home.write("files/empty.bin", "");
    std::string sent = test::as_text(run({}, [] {
        for (const char* name : {"files/empty.bin", "files/none.bin", ""}) {
            autobin x;
            x.setfile(name);
            EXPECT_EQ(x.send(), 0) << name;
        }
    }));
    // The whole output is compared, which also proves that no header went out for a refused file.
    EXPECT_EQ(sent, "File files/empty.bin is empty.\nFile files/none.bin not found.\nNo file name given.\n");
}

struct ReceiveCase {
    const char* what;
    // Header and data in one piece, as they would arrive without a pause between them.
    std::string script;    // what the station sends after the announcement
    bool stored;
    const char* answer;    // part of the mailbox's last words
};

TEST_F(AutoBin, ReceptionIsStoredOnlyWhenCompleteAndItsCrcMatches) {
    std::string data = all_bytes();
    const std::string half = data.substr(0, data.size() / 2);
    // The first script opens with an empty line, which must not end the reception, whereas the
    // line "hello" does end it although a valid header follows. The wrong CRC differs from the
    // right one in a single bit.
    const ReceiveCase cases[] = {
        {"matching CRC", "\r" + header(data, crc_of(data)) + data, true, "BIN-RX OK ("},
        {"without CRC", header(data, -1) + data, true, "BIN-RX OK ("},
        {"wrong CRC", header(data, crc_of(data) ^ 1) + data, false, "CRC error"},
        {"not a header", "hello\r" + header(data, crc_of(data)) + data, false, "Nothing received"},
        {"station leaves midway", header(data, crc_of(data)) + half, false, "Nothing received"},
    };
    for (const ReceiveCase& c : cases) {
        // Written anew for each case, since a successful one replaces it.
        home.write("files/target.bin", "old content");
        std::string sent = test::as_text(run({{"reception of files/target.bin.\r", c.script}}, [&] {
            autobin x;
            x.setfile("files/target.bin");
            EXPECT_EQ(x.receive(), c.stored ? 1 : 0) << c.what;
        }));
        EXPECT_EQ(home.read("files/target.bin"), c.stored ? data : "old content") << c.what;
        EXPECT_NE(sent.find(c.answer), std::string::npos) << c.what << "\n" << sent.substr(0, 200);
        // Checked after success and failure alike.
        EXPECT_TRUE(scratch_files().empty()) << c.what;
        if (c.stored) {
            EXPECT_NE(sent.find("#OK#\n"), std::string::npos) << c.what;
            // The stored file takes its time from the stamp in the header, not from the moment of
            // reception.
            EXPECT_EQ(regfiletime("files/target.bin"), undostime(0x5A2B6C3D)) << c.what;
            char ok[40];
            std::snprintf(ok, sizeof ok, "BIN-RX OK (%05u/%04Xh", crc_of(data), crc_of(data));
            EXPECT_NE(sent.find(ok), std::string::npos) << c.what;
        }
    }
}

TEST_F(AutoBin, BadHeadersAreNeverTakenForLengths) {
    // Covers a missing number, a negative one, a letter in its place, one too large for 64 bits, a
    // line without the leading '#', and an empty line.
    for (const char* line : {"#BIN#", "#BIN#-5#|1", "#BIN#x", "#BIN#99999999999999999999999", "BIN#12", ""})
        EXPECT_FALSE(parse_autobin_header(line).valid) << line;
    autobin_header_t h = parse_autobin_header("#BIN#12#|00042#$1A2B3C4D#x");
    EXPECT_TRUE(h.valid && h.has_crc);
    EXPECT_EQ(h.length, 12);
    // The CRC field is decimal in spite of its leading zeros, while the stamp behind '$' is
    // hexadecimal.
    EXPECT_EQ(h.crc, 42);
    EXPECT_EQ(h.stamp, 0x1A2B3C4Du);
    EXPECT_FALSE(parse_autobin_header("#BIN#12").has_crc);
}

TEST_F(AutoBin, SysopCommandsStayBelowTheHomeDirectory) {
    // The length 11 is given because the text holds a zero byte, at which the constructor would
    // otherwise stop. The ten 0x1A bytes, the DOS end-of-file mark, must survive at the end of the
    // file.
    std::string data = std::string("binary\0data", 11) + std::string(10, 0x1a);
    std::string sent = test::as_text(run({{"reception of files/up.bin.\r", header(data, crc_of(data)) + data}}, [] {
        // Set directly on the running task, in place of a sysop login.
        current_task->taskstate->sysop = 1;
        sysopcmd("WBIN files/up.bin");
        sysopcmd("WBIN ../outside.bin");
        sysopcmd("RBIN /etc/passwd");
    }));
    EXPECT_EQ(home.read("files/up.bin"), data);
    EXPECT_NE(sent.find("Cannot open ../outside.bin."), std::string::npos) << sent;
    EXPECT_NE(sent.find("Cannot open /etc/passwd."), std::string::npos) << sent;
    // The refusal message alone would not prove it, so the test also looks beside the home
    // directory for the file.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/../outside.bin"));
}

TEST_F(AutoBin, AReceiverKilledMidwayLeavesNoScratchFile) {
    home.write("files/target.bin", "old content");
    std::string data = all_bytes();
    peer = test::ScriptedStation{};
    // The header announces 768 bytes but only 100 follow, which keeps the receiver waiting in the
    // middle of the file.
    peer.steps = {{"reception of files/target.bin.\r", header(data, crc_of(data)) + data.substr(0, 100)}};
    peer.holds = true;
    in_session([&](taskstate_t*) {
        int id = test::spawn([] {
            // current_task is the new task here, so the channel and the kind of input and output
            // have to be set again; login did that only for the outer task.
            current_task->channel = test::CH;
            current_task->inkind = current_task->outkind = IO_LINK;
            autobin x;
            x.setfile("files/target.bin");
            x.receive();
        }, "receiver", TF_MAILBOX);
        wdelay(2000);
        // Without this check the test would also pass if the reception had never begun.
        EXPECT_EQ(scratch_files().size(), 1u);   // the reception is under way
        EXPECT_EQ(killtask(id, 1), 1);
        // Gives the killed task time to end before the directory is examined.
        wdelay(500);
    });
    EXPECT_EQ(home.read("files/target.bin"), "old content");
    EXPECT_TRUE(scratch_files().empty());
}

TEST_F(AutoBin, NoiseNeverCrashesTheReceiver) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 gen(11);
    for (int round = 0; round < 100; round++) {
        // Every other round begins like a real header, so that the noise also gets past the check
        // of the marker.
        std::string noise = round % 2 ? "#BIN#" : "";
        size_t n = gen() % 400;
        // Every fifth byte comes from the characters that make up a header, the CR among them;
        // purely random bytes would seldom form a field or end a line.
        for (size_t i = 0; i < n; i++) noise += char(i % 5 == 0 ? "#|$\r0"[gen() % 5] : int(gen() & 0xFF));
        run({{"", noise}}, [] {
            autobin x;
            x.setfile("files/noise.bin");
            x.receive();
        });
        EXPECT_TRUE(scratch_files().empty());
        // Noise may happen to form an accepted file, which must not be there for the next round.
        xunlink("files/noise.bin");
    }
}

}  // namespace
}  // namespace tarn
