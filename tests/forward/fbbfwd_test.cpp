// The FBB forward on a fake link against a scripted partner mailbox: mails
// queued by real SEND sessions are proposed in blocks, the partner answers
// with an "FS" line, takes the accepted mails (as compressed blocks, which
// it decodes and checks, or as plain text) and proposes its own. Afterwards
// the queue files, the stored mail and the fragment files are read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "connection/taskstate.h"
#include "forward/fbbfwd.h"
#include "forward/fbbtransfer.h"
#include "post/fwdconfig.h"
#include "forward/fwdconnect.h"
#include "forward/fwdlines.h"
#include "forward/fwdsession.h"
#include "post/queue.h"
#include "post/route.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "store/bid.h"
#include "post/accept.h"
#include "store/boards.h"
#include "store/indexbuild.h"
#include "store/mailheader.h"
#include "post/savemail.h"
#include "util/crc.h"
#include "transfer/lzhuf.h"
#include "users/userdb.h"

namespace tarn {
namespace {

using test::count;

// Frame bytes of the binary stream. SOH opens a mail with a length byte, the title and the resume
// offset, STX carries a data block, and EOT ends the mail with one checksum byte or two CRC bytes.
constexpr char SOH = 1, STX = 2, EOT = 4;

bool starts(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// What the partner announced, as the mailbox sees it.
struct Features {
    bool b = true, b1 = true, d = true, d1 = true;
    std::string software = "TST";
    std::string sid() const {
        std::string f = "A";
        if (b) f += b1 ? "B1" : "B";
        if (d) f += d1 ? "D1" : "D";
        return "[" + software + "-1.00-" + f + "FHM$]";
    }
};

// One binary message as the partner decoded it from the blocks.
struct Received {
    std::string title, offset, packed;   // packed: the compressed file (from the offset, after its length field)
    std::vector<size_t> blocks;          // the length of every data block
    unsigned crc = 0;                    // the stream CRC in front of a B1 stream
    bool checks_ok = true;
};

// A mail the partner proposes: its proposal fields and the message.
struct Offer {
    std::string proposal;   // "FA P N0ABC N0BBS N0CALL 17001N0FWD 40" without size check
    std::string title, text;
};

// The partner mailbox at the other end of the channel.
struct Partner {
    Features f;
    std::string input;
    std::string pending;
    std::vector<std::string> heard;
    bool hungup = false;
    int idle = 0;
    // Script
    std::vector<std::string> answers;         // "FS" answer per own block of the mailbox, e.g. "++"
    std::vector<std::vector<std::string>> blocks;   // the partner's proposal blocks, raw lines without F>
    std::vector<std::string> streams;         // what follows each accepted partner block (binary or text)
    size_t blocks_sent = 0, answered = 0;
    // Decoding of the mailbox's mails
    int mails_expected = 0;
    bool binary = false;
    std::string bin;
    Received cur;
    std::vector<Received> got;
    std::vector<std::string> plain;           // text lines of plain mails
    std::string eol = "\r";                   // how the partner ends its lines
    std::string refusal;                      // said instead of the next block after a resumed mail
    void say(const std::string& t) { input += t; }
};
Partner* partner = nullptr;

// The checksum of a block for the F> line, as a partner computes it.
std::string block_check(const std::vector<std::string>& lines, bool d) {
    // Both checks are built in one pass but differ in scope: the CRC leaves out the carriage
    // returns, while the plain sum counts 13 for each line.
    crcthp c;
    unsigned sum = 0;
    for (const std::string& l : lines) {
        for (unsigned char ch : l) {
            c.add(ch);
            sum += ch;
        }
        sum += 13;
    }
    char out[8];
    // The CRC is printed low byte first. The other form is the negated sum: a single line "AB"
    // gives 65 + 66 + 13 = 144 (90 hex), so "70" is sent and both add up to zero in the low byte.
    if (d) std::snprintf(out, sizeof out, "%02X%02X", c.value & 0xFF, c.value >> 8);
    else std::snprintf(out, sizeof out, "%02X", (0u - sum) & 0xFF);
    return out;
}

void partner_next_block() {
    Partner& p = *partner;
    if (p.blocks_sent < p.blocks.size()) {
        const auto& b = p.blocks[p.blocks_sent++];
        std::string all;
        for (const std::string& l : b) all += l + p.eol;
        if (!b.empty() && starts(b.back(), "F>")) p.say(all);   // a scripted (maybe broken) end line
        else p.say(all + "F> " + block_check(b, p.f.d) + p.eol);
    } else {
        p.say("FF" + p.eol);
    }
}

// Runs after the last expected mail, plain or binary. Binary mode must end first, because the
// mailbox's next output is lines again. The block or FF sent here also tells the mailbox that its
// mails arrived.
void partner_after_mails() {
    partner->binary = false;
    partner_next_block();
}

// Takes complete frames of the mailbox's binary stream.
void partner_parse() {
    Partner& p = *partner;
    for (;;) {
        std::string& b = p.bin;
        if (b.empty()) return;
        if (b[0] == SOH) {
            if (b.size() < 2 || b.size() < 2 + size_t((unsigned char)b[1])) return;
            std::string content = b.substr(2, (unsigned char)b[1]);
            b.erase(0, 2 + content.size());
            p.cur = Received{};
            size_t nul = content.find('\0');
            p.cur.title = content.substr(0, nul);
            p.cur.offset = content.substr(nul + 1, content.find('\0', nul + 1) - nul - 1);
        } else if (b[0] == STX) {
            if (b.size() < 2) return;
            size_t len = (unsigned char)b[1] ? (unsigned char)b[1] : 256;
            size_t need = 2 + len + (p.f.d1 ? 2 : 0);
            if (b.size() < need) return;
            std::string data = b.substr(2, len);
            if (p.f.d1) {
                crcfbb c;
                for (unsigned char ch : data) c.add(ch);
                unsigned got = (unsigned char)b[2 + len] | (unsigned char)b[3 + len] << 8;
                if (got != c.value) p.cur.checks_ok = false;
            }
            p.cur.packed += data;
            p.cur.blocks.push_back(len);
            b.erase(0, need);
        } else if (b[0] == EOT) {
            size_t need = (p.f.d && !p.f.b1) ? 3 : 2;
            if (b.size() < need) return;
            unsigned sum = 0;
            for (unsigned char ch : p.cur.packed) sum += ch;
            if (need == 2 && ((sum + (unsigned char)b[1]) & 0xFF) != 0) p.cur.checks_ok = false;
            b.erase(0, need);
            const bool resumed = p.cur.offset != "     0";
            if (p.f.b1) {
                std::string s = p.cur.packed;
                p.cur.crc = (unsigned char)s[0] | (unsigned char)s[1] << 8;
                crcfbb c;
                if (p.f.d)
                    for (unsigned char ch : p.cur.title) c.add(ch);
                for (size_t i = 2; i < s.size(); i++) c.add((unsigned char)s[i]);
                // A resumed stream completes the part kept; its CRC covers the whole.
                if (!resumed && p.cur.crc != c.value) p.cur.checks_ok = false;
                p.cur.packed = s.substr(2);
            }
            p.got.push_back(p.cur);
            if (resumed && !p.refusal.empty()) {
                p.binary = false;
                p.say(p.refusal + p.eol);
                return;
            }
            if (--p.mails_expected == 0) {
                partner_after_mails();
                return;
            }
        } else {
            p.cur.checks_ok = false;
            b.clear();
            return;
        }
    }
}

int accepted(const std::string& fs) {
    int n = 0;
    for (size_t i = 3; i < fs.size(); i++)
        if (std::strchr("+H!YA", fs[i])) n++;
    return n;
}

void partner_line(const std::string& line) {
    Partner& p = *partner;
    if (p.mails_expected > 0) {   // plain mails: text up to the Ctrl-Z line
        if (line == "\x1a") {
            if (--p.mails_expected == 0) partner_after_mails();
        } else {
            p.plain.push_back(line);
        }
        return;
    }
    if (starts(line, "F> ")) {
        std::string fs = p.answered < p.answers.size() ? p.answers[p.answered] : "FS +++++";
        p.answered++;
        p.say(fs + p.eol);
        p.mails_expected = accepted(fs);
        if (p.mails_expected == 0) partner_next_block();
        else p.binary = p.f.b;
    } else if (starts(line, "FS ")) {
        // the mailbox answered the partner's block: send what it accepted
        size_t k = p.blocks_sent - 1;
        p.say(k < p.streams.size() ? p.streams[k] : "");
    } else if (line == "FF") {
        if (p.blocks_sent < p.blocks.size()) partner_next_block();
        else p.say("FQ" + p.eol);
    } else if (starts(line, "***")) {
        p.hungup = true;
    }
}

// Points the global link hooks at p, which must therefore outlive the session. Output drives the
// script through putc, and the answers come back through getchar and rxchar.
void install_partner(Partner& p) {
    partner = &p;
    linkio.putc = [](int, int c) {
        Partner& q = *partner;
        // Decided for each byte, because the mode changes in the middle of the output: on after
        // the mailbox's F> line, off after the last byte of the last mail.
        if (q.binary) {
            q.bin += char(c);
            partner_parse();
            return;
        }
        if (c == '\r') {
            std::string line = q.pending;
            q.pending.clear();
            q.heard.push_back(line);
            partner_line(line);
        } else {
            q.pending += char(c);
        }
    };
    linkio.flush = [](int) {};
    linkio.txcredit = [](int) { return 256; };
    linkio.unsent = [](int) { return 0; };
    // Gives 13 when a carriage return is next, 1 for another character and 0 for no input. It
    // looks at the first character without consuming it.
    linkio.inwaiting = [](int) { return partner->input.empty() ? 0 : (partner->input[0] == '\r' ? 13 : 1); };
    linkio.rxchar = [](int) -> int {
        if (partner->input.empty()) return -1;
        int c = static_cast<unsigned char>(partner->input[0]);
        partner->input.erase(0, 1);
        return c;
    };
    linkio.getchar = [](int) -> int {
        // The hangup is looked at only with the input empty, so everything said before it is still
        // read. After 3000 waits in a row without input the link counts as down as well.
        while (partner->input.empty()) {
            if (partner->hungup || ++partner->idle > 3000) {
                partner->hungup = true;
                t_exit();
                return -1;
            }
            wdelay(100);
        }
        // Any character restarts the count, so a long session with steady traffic does not run
        // into the limit.
        partner->idle = 0;
        int c = static_cast<unsigned char>(partner->input[0]);
        partner->input.erase(0, 1);
        return c;
    };
}

class FbbForward : public test::FwdSessionTest {
protected:
    void TearDown() override {
        partner = nullptr;
        FwdSessionTest::TearDown();
    }
    // The mailbox calls the partner, which answers with its identifier and
    // prompt and then follows its script.
    void run_outgoing(Partner& p) { run_outgoing({&p}); }
    // Calls that follow each other in one task, with no load of fwd.trn
    // between them: one partner script each.
    void run_outgoing(std::initializer_list<Partner*> calls) {
        run_as_partner([&](taskstate_t*) {
            for (Partner* p : calls) {
                install_partner(*p);
                p->say(p->f.sid() + p->eol + ">" + p->eol);
                current_task->channel = test::CH;
                fwd_outsession(utcnow());
            }
        });
    }
    // Runs body in a plain mailbox task (for compressing and expanding).
    void in_task(const std::function<void()>& body) {
        env.run([&] { test::spawn(body, "helper", TF_MAILBOX); });
    }
    std::string packed_of(const std::string& text) {
        home.write("fwd/fbb/in.txt", text);
        in_task([] {
            huf_t* h = huf_open(nullptr);
            huf_compress(h, "fwd/fbb/in.txt", "fwd/fbb/in.lha");
            huf_close(h);
        });
        std::string out = home.read("fwd/fbb/in.lha");
        std::remove((home.path() + "/fwd/fbb/in.txt").c_str());
        std::remove((home.path() + "/fwd/fbb/in.lha").c_str());
        return out;
    }
    std::string unpacked(const std::string& packed) {
        home.write("fwd/fbb/out.lha", packed);
        in_task([] {
            huf_t* h = huf_open(nullptr);
            huf_decompress(h, "fwd/fbb/out.lha", "fwd/fbb/out.txt", 0);
            huf_close(h);
        });
        return home.read("fwd/fbb/out.txt");
    }
    // The binary stream of a mail as a partner with features f sends it;
    // from is the resume offset (0 = all), cut the stream bytes after which
    // the link breaks (0 = none).
    std::string stream(const Features& f, const std::string& title, const std::string& packed, long from = 0,
                       size_t cut = 0, bool bad_sum = false) {
        char off[16];
        std::snprintf(off, sizeof off, "%6lu", (unsigned long)from);
        std::string content = title + '\0' + off + '\0';
        std::string s = std::string(1, SOH) + char(content.size()) + content;
        crcthp filecrc;
        for (unsigned char c : content) filecrc.add(c);
        std::string data;
        if (f.b1) {
            crcfbb c;
            if (f.d)
                for (unsigned char ch : title) c.add(ch);
            for (unsigned char ch : packed) c.add(ch);
            data += char(c.value & 0xFF);
            data += char(c.value >> 8);
            if (from) data += packed.substr(0, 4) + packed.substr(size_t(from - 2));
            else data += packed;
        } else {
            data = packed;
        }
        if (cut) data = data.substr(0, cut);
        unsigned sum = 0;
        for (size_t at = 0; at < data.size(); at += 256) {
            std::string blk = data.substr(at, 256);
            s += char(STX);
            s += char(blk.size() == 256 ? 0 : blk.size());
            s += blk;
            crcfbb bc;
            for (unsigned char ch : blk) {
                bc.add(ch);
                filecrc.add(ch);
                sum += ch;
            }
            if (f.d1) {
                s += char(bc.value & 0xFF);
                s += char(bc.value >> 8);
            }
        }
        if (cut) return s;
        s += char(EOT);
        if (f.d && !f.b1) {
            s += char(filecrc.value & 0xFF);
            s += char(filecrc.value >> 8);
        } else {
            s += char(((0u - sum) & 0xFF) ^ (bad_sum ? 1 : 0));
        }
        return s;
    }
    std::string queue(const char* kind) const {
        std::string path = std::string("fwd/") + kind + "_n0fwd.trn";
        return std::filesystem::exists(home.path() + "/" + path) ? home.read(path) : "";
    }
    int live(const char* kind) const {
        int n = 0;
        std::string q = queue(kind);
        for (size_t at = 0; at < q.size();) {
            size_t nl = q.find('\n', at);
            if (nl == std::string::npos) nl = q.size();
            if (nl > at && q[at] != ' ') n++;
            at = nl + 1;
        }
        return n;
    }
    std::string only_message(const std::string& dir) const {
        std::string found;
        if (!std::filesystem::exists(home.path() + "/" + dir)) return "";
        for (const auto& e : std::filesystem::directory_iterator(home.path() + "/" + dir)) {
            std::string n = e.path().filename();
            if (n.size() == 7) found = home.read(dir + "/" + n);
        }
        return found;
    }
    void wipe(const std::string& name) const { std::filesystem::remove_all(home.path() + "/" + name); }
    std::vector<std::string> fragments() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(home.path() + "/fwd/fbb")) {
            std::string n = e.path().filename();
            if (n.size() > 4 && n.substr(n.size() - 4) == ".lhb") out.push_back(n);
        }
        return out;
    }
    static std::string heard(const Partner& p) {
        std::string all;
        for (const std::string& l : p.heard) all += l + "\n";
        return all;
    }
};

const char PERSONAL[] = "SP N0USER @ N0FWD Personal title\rFirst line\rSecond line\r/EX\r";
const char BULLETIN[] = "SB TEST @ WW Board news\rSome news.\rnnnn\r";
const char BACK_TEXT[] = "Reply text\r\nSecond reply line\r\n";

// A pseudo-random text that hardly compresses.
std::string noise(size_t n) {
    std::string s;
    // A fixed start value makes the text the same on every run, so sizes and offsets can be
    // checked exactly.
    uint32_t x = 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        // Every 60th character is a newline, giving lines of 59. The others run from '!' to 'z',
        // so no blank or control character can disturb the text.
        s += (i % 60 == 59) ? '\n' : char('!' + (x >> 16) % 90);
    }
    return s;
}

class FbbForms : public FbbForward, public ::testing::WithParamInterface<Features> {};

// Every form of the binary stream: block CRCs and stream CRC (B1 D1), the
// end-block CRC (D without B1), the plain checksum (B alone).
INSTANTIATE_TEST_SUITE_P(Streams, FbbForms,
                         ::testing::Values(Features{true, true, true, true}, Features{true, false, true, false},
                                           Features{true, false, false, false}));

TEST_P(FbbForms, ProposesCompressedMailsAndReceivesOneBack) {
    const Features f = GetParam();
    user(std::string(PERSONAL) + BULLETIN + "QUIT\r");
    ASSERT_EQ(live("u"), 1);
    ASSERT_EQ(live("i"), 1);
    Partner p;
    p.f = f;
    // One sign for each proposal: the personal mail and the bulletin are expected together in one
    // block.
    p.answers = {"FS ++"};
    const std::string form = f.d ? "FD" : "FA";
    p.blocks = {{form + " P N0ABC N0BBS N0CALL 17001N0FWD 40"}};
    p.streams = {stream(f, "Hello from afar", packed_of(BACK_TEXT))};
    run_outgoing(p);
    std::string h = heard(p);
    // Our identifier takes the partner's features; then the block of two.
    EXPECT_NE(h.find("[Tarnmail-1.06b58-"), std::string::npos) << h;
    EXPECT_NE(h.find(form + " P N0CALL N0FWD N0USER "), std::string::npos) << h;
    EXPECT_NE(h.find(form + " B N0CALL WW TEST "), std::string::npos) << h;
    ASSERT_EQ(p.got.size(), 2u) << h;
    EXPECT_EQ(p.got[0].title, "Personal title");
    // The offset field is six characters wide and padded with blanks. Zero means that the mail is
    // sent from its start.
    EXPECT_EQ(p.got[0].offset, "     0");
    EXPECT_TRUE(p.got[0].checks_ok);
    EXPECT_TRUE(p.got[1].checks_ok);
    std::string text = unpacked(p.got[0].packed);
    EXPECT_NE(text.find("\r\nFirst line\r\nSecond line\r\n"), std::string::npos) << text;
    EXPECT_NE(unpacked(p.got[1].packed).find("Some news.\r\n"), std::string::npos);
    // The mailbox accepted the partner's mail, stored it, and ended.
    EXPECT_NE(h.find("FS +\n"), std::string::npos) << h;
    EXPECT_NE(h.find("FF\n"), std::string::npos) << h;
    std::string back = only_message("user/n0call");
    EXPECT_NE(back.find("Hello from afar"), std::string::npos) << back.substr(0, 300);
    EXPECT_NE(back.find("Second reply line"), std::string::npos) << back;
    // Both own entries were settled once the partner's next block came.
    EXPECT_EQ(live("u"), 0);
    EXPECT_EQ(live("i"), 0);
    EXPECT_TRUE(fragments().empty());
}

TEST_F(FbbForward, AnswersDecideWhatIsSentAndWhatStaysQueued) {
    struct Case {
        const char* answer;
        int sent;          // mails the partner received
        int live_after;    // personal queue entries left
        char holdflag;     // hold letter of the personal mail afterwards
    };
    const Case cases[] = {
        {"FS +", 1, 0, '!'},
        {"FS -", 0, 0, 'N'},
        {"FS R", 0, 0, 'R'},
        {"FS =", 0, 1, '!'},
        {"FS L", 0, 1, '!'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The queue and the stored mail of the previous case have to go, or the count of live
        // entries and the single message would be ambiguous.
        wipe("fwd/u_n0fwd.trn");
        wipe("user");
        user(std::string(PERSONAL) + "QUIT\r");
        ASSERT_EQ(live("u"), 1);
        Partner p;
        p.f = Features{false, false, false, false};   // plain text mails
        p.answers = {c.answer};
        run_outgoing(p);
        std::string h = heard(p);
        EXPECT_NE(h.find("FB P N0CALL N0FWD N0USER "), std::string::npos) << h;
        EXPECT_EQ(count(h, "\x1a\n"), c.sent) << h;
        if (c.sent) {
            EXPECT_NE(std::find(p.plain.begin(), p.plain.end(), "First line"), p.plain.end()) << h;
        }
        EXPECT_EQ(live("u"), c.live_after) << queue("u");
        std::string mail = only_message("user/n0user");
        ASSERT_FALSE(mail.empty());
        size_t bar = mail.find('|');
        ASSERT_NE(bar, std::string::npos);
        // In the table '!' means that the letter is not compared here. The refusals "-" and "R"
        // are the cases that must leave N or R in the mail's flags.
        if (c.holdflag != '!') {
            EXPECT_EQ(mail[bar + 1 + FLAG_HOLD], c.holdflag) << mail.substr(0, 120);
        }
    }
}

TEST_F(FbbForward, DamagedBlocksStoreNothing) {
    struct Case {
        Features f;
        bool bad_sum;        // wrong end-block checksum
        bool bad_block;      // a data byte changed after its block CRC
        const char* error;
    };
    const Case cases[] = {
        {{true, false, false, false}, true, false, "*** file checksum error"},
        {{true, true, true, true}, false, true, "*** block CRCfbb error"},
        {{true, false, true, false}, false, true, "*** file CRCthp error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // A fragment left by the B1 case would be counted in the case after it, so each one starts
        // with an empty directory.
        wipe("fwd/fbb");
        mkdir("fwd/fbb", 0755);
        Partner p;
        p.f = c.f;
        const std::string form = c.f.d ? "FD" : "FA";
        p.blocks = {{form + " P N0ABC N0BBS N0CALL 17002N0FWD 40"}};
        std::string s = stream(c.f, "Damaged", packed_of(BACK_TEXT), 0, 0, c.bad_sum);
        // Four bytes from STX skip the frame byte, the length and two data bytes. With B1 those
        // two are the stream CRC, so the change hits the first compressed byte. The CRCs were
        // computed before and no longer match.
        if (c.bad_block) s[s.find(char(STX)) + 4] ^= 0x20;
        p.streams = {s};
        run_outgoing(p);
        std::string h = heard(p);
        EXPECT_NE(h.find(std::string(c.error) + "\n*** FBB forwarding error\n"), std::string::npos) << h;
        EXPECT_EQ(only_message("user/n0call"), "");
        // Toward B1 the part received stays for a resume; otherwise it goes.
        EXPECT_EQ(fragments().size(), c.f.b1 ? 1u : 0u);
    }
}

TEST_F(FbbForward, MailsBeyondTheSizeLimitAreRefusedBeforeTheyAreSentOrDecoded) {
    mkdir("trace", 0755);
    // A proposal larger than maxmsgsize is answered '-' and nothing is sent.
    {
        Partner p;
        p.f = Features{false, false, false, false};
        p.blocks = {{"FB P N0ABC N0BBS N0CALL 17010N0FWD 3000000"}};
        p.streams = {"Title\rtext\r\x1a\r"};
        run_outgoing(p);
        std::string h = heard(p);
        EXPECT_NE(h.find("FS -\n"), std::string::npos) << h;
    }
    // A compressed mail whose length field announces 80 MB is not decoded.
    wipe("fwd/fbb");
    mkdir("fwd/fbb", 0755);
    Partner p;
    p.f = Features{true, false, false, false};
    p.blocks = {{"FA P N0ABC N0BBS N0CALL 17011N0FWD 40"}};
    std::string packed = packed_of(BACK_TEXT);
    const uint32_t huge = 80000000;
    for (int i = 0; i < 4; i++) packed[size_t(i)] = char(huge >> (8 * i));
    p.streams = {stream(p.f, "Huge", packed)};
    run_outgoing(p);
    EXPECT_EQ(only_message("user/n0call"), "");
    EXPECT_NE(home.read("trace/rejlog.trn").find("too large"), std::string::npos);
    EXPECT_TRUE(fragments().empty());
}

TEST_F(FbbForward, BrokenTransferIsResumedFromItsFragment) {
    const Features f{true, true, true, true};
    const std::string text = noise(12000);
    const std::string packed = packed_of(text);
    // The break comes after 4096 bytes, so the compressed text has to be clearly longer for the
    // transfer to stop in its middle.
    ASSERT_GT(packed.size(), 6000u);
    const std::string line = "FD P N0ABC N0BBS N0CALL 17003N0FWD 12000";
    {
        Partner p;
        p.f = f;
        p.blocks = {{line}};
        p.streams = {stream(f, "Long one", packed, 0, 16 * 256)};   // the link breaks after 16 blocks
        run_outgoing(p);
    }
    // Nothing stored half; the part received waits in a fragment.
    EXPECT_EQ(only_message("user/n0call"), "");
    ASSERT_EQ(fragments().size(), 1u);
    const std::string frag = home.read("fwd/fbb/" + fragments()[0]);
    // A header of 127 bytes, then the 4096 bytes received less the two of the stream CRC, which
    // are not kept: 4221 in all.
    EXPECT_EQ(frag.size(), 127u + 16 * 256 - 2);
    EXPECT_EQ(frag.substr(0, 8), "FBBHSIGN");
    // The BID field starts at byte 15 and ends with a NUL. Going through c_str() compares up to
    // there and ignores the padding.
    EXPECT_STREQ(frag.substr(15, 13).c_str(), "17003N0FWD");
    // The mailbox asks again for the last 1024 bytes it has: 4221 - 1024 - 127 = 3070. The same
    // number goes into its answer and into the resumed stream.
    const long offset = long(frag.size()) - 1024 - 127;
    {
        Partner p;
        p.f = f;
        p.blocks = {{line}};
        p.streams = {stream(f, "Long one", packed, offset)};
        run_outgoing(p);
        std::string h = heard(p);
        EXPECT_NE(h.find("FS !" + std::to_string(offset) + "\n"), std::string::npos) << h;
    }
    std::string got = only_message("user/n0call");
    EXPECT_NE(got.find("Long one"), std::string::npos);
    // The first line comes from the fragment and the last 40 characters from the second call, so
    // finding both shows that the parts were joined and expanded as one file.
    EXPECT_NE(got.find(text.substr(0, 59)), std::string::npos);
    EXPECT_NE(got.find(text.substr(text.size() - 40)), std::string::npos);
    EXPECT_TRUE(fragments().empty());
}

// A partner that asks to resume gets the stream as FBB senders send it:
// the header with the offset, the CRC and length field alone in a first
// block, then 250-byte blocks of the stream from that position, the end
// checksum over the bytes sent. A partner that refuses a resumed stream
// keeps the mail queued and gets it whole when it asks again; the bytes
// resumed are the whole stream's bytes at the offset.
TEST_F(FbbForward, ResumeRequestsAreAnsweredFromTheOffsetUntilThePartnerRefusesOne) {
    mkdir("trace", 0755);
    const std::string refusal = "*** Checksum error (Binary file has been changed.)";
    const struct {
        const char* name;
        bool refuses;
    } cases[] = {{"takes it", false}, {"refuses it", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wipe("fwd/u_n0fwd.trn");
        wipe("user");
        user("SP N0USER @ N0FWD Resumed\r" + noise(3000) + "\r/EX\r" + "QUIT\r");
        ASSERT_EQ(live("u"), 1);
        Partner calls[2];
        for (Partner& p : calls) {
            p.f = Features{true, true, false, false, "FBB"};
            p.answers = {"FS A500"};
            if (c.refuses) p.refusal = refusal;
        }
        if (c.refuses) run_outgoing({&calls[0], &calls[1]});
        else run_outgoing(calls[0]);
        std::vector<Received> sessions;
        for (int n = 0; n < (c.refuses ? 2 : 1); n++) {
            ASSERT_EQ(calls[n].got.size(), 1u) << heard(calls[n]);
            EXPECT_TRUE(calls[n].got[0].checks_ok) << heard(calls[n]);
            sessions.push_back(calls[n].got[0]);
        }
        const Received& resumed = sessions[0];
        EXPECT_EQ(resumed.offset, "   500");
        ASSERT_GT(resumed.blocks.size(), 2u);
        EXPECT_EQ(resumed.blocks[0], 6u);
        EXPECT_EQ(resumed.blocks[1], 250u);
        EXPECT_LE(resumed.blocks.back(), 250u);
        const std::string log = home.read("trace/syslog.trn");
        if (!c.refuses) {
            EXPECT_EQ(live("u"), 0) << queue("u");
            EXPECT_EQ(log.find("not taken"), std::string::npos) << log;
            continue;
        }
        // Refused: queued until the second session, which sends from 0.
        EXPECT_NE(log.find("N0FWD: resumed stream refused (" + refusal.substr(0, 40)), std::string::npos) << log;
        EXPECT_NE(log.find("N0FWD: offset 500 not taken, sent from 0"), std::string::npos) << log;
        EXPECT_EQ(live("u"), 0) << queue("u");
        const Received& whole = sessions[1];
        EXPECT_EQ(whole.offset, "     0");
        EXPECT_EQ(whole.blocks.front(), 250u);
        EXPECT_NE(unpacked(whole.packed).find(noise(3000).substr(0, 59)), std::string::npos);
        // The same stream both times: CRC, length field, and the bytes from
        // stream position 500 (file position 498).
        EXPECT_EQ(resumed.crc, whole.crc);
        EXPECT_EQ(resumed.packed.substr(0, 4), whole.packed.substr(0, 4));
        EXPECT_EQ(resumed.packed.substr(4), whole.packed.substr(498));
    }
}

TEST_F(FbbForward, BadProposalsAreAnsweredOrEndTheExchange) {
    struct Case {
        std::vector<std::string> block;   // lines; an own "F>" line is sent as it is
        const char* expect;               // what the mailbox answers
    };
    const std::string good = "FB P N0ABC N0BBS N0CALL 17004N0FWD 40";
    const Case cases[] = {
        {{"FX P N0ABC N0BBS N0CALL 17005N0FWD 40", "FB P", "FA B N0ABC WW TEST 17006N0FWD 0", std::string(300, 'F')},
         "FS EEEE\n"},
        {{"F> 00"}, "*** empty proposal\n"},
        {{good, good, good, good, good, good}, "*** too many lines in proposal\n"},
        {{good, "F> 01"}, "*** proposal checksum error\n"},
        {{good, "F>"}, "FS +\n"},
        {{"FB B N0ABC WW TEST 17007N0FWD 12 9 extra \x01\xff words"}, "FS +\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        // Several cases propose the same BID, and one accepted earlier would be refused as known.
        // Both the table in memory and the files are cleared.
        biddb_reset();
        wipe("bid");
        Partner p;
        p.f = Features{false, false, false, false};
        p.blocks = {c.block};
        p.streams = {"Title\rtext\r\x1a\r"};
        run_outgoing(p);
        std::string h = heard(p);
        EXPECT_NE(h.find(c.expect), std::string::npos) << h;
    }
}

// The called side, logged in by a partner: its identifier begins a line of
// its own after a telnet password (which was typed unseen, so the prompt
// line is still open); a partner that sends no identifier is told so and
// the log says why the forward ended.
class CalledSide : public FbbForward {
protected:
    void run_incoming(Partner& p, const char* remoteaddr) {
        install_partner(p);
        env.run([&] {
            test::spawn([&] {
                start_store();
                taskstate_t* ts = curstate();
                ASSERT_NE(ts, nullptr);
                current_task->channel = test::CH;
                current_task->inkind = current_task->outkind = IO_LINK;
                std::snprintf(ts->logincall, sizeof ts->logincall, "N0FWD");
                std::snprintf(ts->uplink, sizeof ts->uplink, "TEST");
                std::snprintf(ts->remoteaddr, sizeof ts->remoteaddr, "%s", remoteaddr);
                ts->logintime = utcnow();
                ASSERT_EQ(loaduser("N0FWD", ts->user, 1), 1);
                ts->fwdmode = 1;
                fwdmainloop();
            }, "N0FWD", TF_MAILBOX);
        });
    }
};

TEST_F(CalledSide, IdentifierBeginsItsOwnLineAfterATelnetLogin) {
    const struct {
        const char* remoteaddr;
        bool empty_line_first;
    } cases[] = {{"127.0.0.1", true}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remoteaddr);
        Partner p;
        p.eol = "\r\n";
        p.say("[TST-1.00-AB1D1FHM$]\r\nFF\r\n");
        run_incoming(p, c.remoteaddr);
        ASSERT_GE(p.heard.size(), 2u);
        const size_t sid = c.empty_line_first ? 1 : 0;
        if (c.empty_line_first) {
            EXPECT_EQ(p.heard[0], "");
        }
        EXPECT_EQ(p.heard[sid], "[Tarnmail-1.06b58-AB1D1FHMRW$]") << heard(p);
        EXPECT_NE(heard(p).find("FQ\n"), std::string::npos) << heard(p);
    }
}

TEST_F(CalledSide, PartnerWithoutIdentifierIsToldWhy) {
    Partner p;
    for (int i = 0; i < 8; i++) p.say("SP N0ABC @ N0TRN < N0SYS\r\n");
    run_incoming(p, "127.0.0.1");
    EXPECT_NE(heard(p).find("*** no system identifier received\n"), std::string::npos) << heard(p);
    EXPECT_NE(log().find("N0FWD: no identifier in 8 lines"), std::string::npos) << log();
}

TEST_F(FbbForward, CalledSideTakesTheBlockFirst) {
    user(std::string(PERSONAL) + "QUIT\r");
    Partner p;
    p.f = Features{true, true, true, true};
    p.answers = {"FS +"};
    install_partner(p);
    // The caller: its identifier, then its (empty) turn.
    p.say("[TST-1.00-AB1D1FHM$]\rFF\r");
    env.run([&] {
        test::spawn([&] {
            start_store();
            taskstate_t* ts = curstate();
            ASSERT_NE(ts, nullptr);
            // The task is set up by hand as the partner's login on the link, because here
            // fwdmainloop() answers a caller instead of fwd_outsession() opening the exchange.
            current_task->channel = test::CH;
            current_task->inkind = current_task->outkind = IO_LINK;
            std::snprintf(ts->logincall, sizeof ts->logincall, "N0FWD");
            std::snprintf(ts->uplink, sizeof ts->uplink, "TEST");
            ts->logintime = utcnow();
            ASSERT_EQ(loaduser("N0FWD", ts->user, 1), 1);
            ts->fwdmode = 1;
            fwdmainloop();
        }, "N0FWD", TF_MAILBOX);
    });
    std::string h = heard(p);
    EXPECT_NE(h.find("[Tarnmail-1.06b58-AB1D1FHMRW$]"), std::string::npos) << h;
    EXPECT_NE(h.find("FD P N0CALL N0FWD N0USER "), std::string::npos) << h;
    ASSERT_EQ(p.got.size(), 1u) << h;
    EXPECT_TRUE(p.got[0].checks_ok);
    // Either FF or FQ is accepted as the mailbox's closing line. The check fails when neither was
    // sent.
    EXPECT_NE(h.find("FQ\n") == std::string::npos && h.find("FF\n") == std::string::npos, true) << h;
    EXPECT_EQ(live("u"), 0);
}

TEST_F(FbbForward, PlainMailFromAPartnerWithoutBIsStored) {
    Partner p;
    p.f = Features{false, false, false, false};
    p.blocks = {{"FB P N0ABC N0BBS N0CALL 17008N0FWD 40"}};
    // A plain mail is its title, the text lines and a line with Ctrl-Z. There is no length or
    // checksum, so that line alone marks the end.
    p.streams = {"Plain hello\rFirst plain line\rSecond plain line\r\x1a\r"};
    run_outgoing(p);
    std::string h = heard(p);
    EXPECT_NE(h.find("FS +\n"), std::string::npos) << h;
    std::string got = only_message("user/n0call");
    EXPECT_NE(got.find("Plain hello"), std::string::npos) << got;
    EXPECT_NE(got.find("First plain line\nSecond plain line"), std::string::npos) << got;
    // The same BID proposed again is already here.
    Partner again;
    // No stream is scripted for the second call, since the proposal is expected to be refused and
    // nothing may follow it.
    again.f = p.f;
    again.blocks = p.blocks;
    run_outgoing(again);
    EXPECT_NE(heard(again).find("FS -\n"), std::string::npos) << heard(again);
}

// A partner that ends its lines with CR LF (LinFBB calling us) in each
// transfer form; its text, with empty lines, a line of exactly 300
// characters and 8-bit bytes, is stored line for line and byte for byte.
TEST_F(FbbForward, CrLfPartnerTextIsStoredByteForByte) {
    std::string body = "First line\r\n\r\n" + std::string(300, 'x') + "\r\nafter it\r\n\r\n\r\n";
    for (int c = 0xA0; c < 0x100; c++) body += char(c);
    body += "\r\nlast\r\n";
    std::string stored = body;   // the store ends its lines with LF
    for (size_t at; (at = stored.find("\r\n")) != std::string::npos;) stored.replace(at, 2, "\n");
    const Features forms[] = {{true, true, true, true}, {true, true, false, false}, {true, false, false, false},
                              {false, false, false, false}};
    int n = 0;
    for (const Features& f : forms) {
        SCOPED_TRACE(f.sid());
        wipe("user/n0call");
        Partner p;
        p.f = f;
        p.eol = "\r\n";
        const std::string bid = "1700" + std::to_string(++n) + "CRLF";
        p.blocks = {{std::string(f.d ? "FD" : f.b ? "FA" : "FB") + " P N0ABC N0BBS N0CALL " + bid + " 700"}};
        p.streams = {f.b ? stream(f, "Line ends", packed_of(body)) : "Line ends\r\n" + body + "\x1a\r\n"};
        run_outgoing(p);
        const std::string h = heard(p);
        EXPECT_NE(h.find("FS +\n"), std::string::npos) << h;
        EXPECT_EQ(h.find("***"), std::string::npos) << h;
        const std::string got = only_message("user/n0call");
        ASSERT_GE(got.size(), stored.size()) << h;
        EXPECT_EQ(got.substr(got.size() - stored.size()), stored) << got;
    }
}

TEST_F(FbbForward, PreparedLinesGoOutAsSystemMessages) {
    const std::string line = "M @ WW < N0BBS $HOME22N0BBS N0USER N0BBS.#NCA.CA.USA.NOAM";
    // The prepared line supplies the proposal's fields: N0BBS as sender, WW, M and the BID without
    // its dollar sign. The words behind the BID become the title.
    home.write("fwd/m_n0fwd.trn", line + "\n");
    Partner p;
    p.f = Features{true, true, true, true};
    p.answers = {"FS +"};
    run_outgoing(p);
    std::string h = heard(p);
    EXPECT_NE(h.find("FD B N0BBS WW M HOME22N0BBS 80\n"), std::string::npos) << h;
    ASSERT_EQ(p.got.size(), 1u) << h;
    EXPECT_EQ(p.got[0].title, "N0USER N0BBS.#NCA.CA.USA.NOAM");
    EXPECT_TRUE(p.got[0].checks_ok);
    EXPECT_EQ(unpacked(p.got[0].packed), "\r\n***sysfile\r\n\r\n");
    EXPECT_EQ(live("m"), 0);
}

TEST_F(FbbForward, BadAnswersEndTheExchangeAndKeepTheQueue) {
    struct Case {
        const char* answer;
        const char* error;
        int sent;
    };
    // Two mails are proposed, so a single plus leaves the second without an answer. In the first
    // two cases the first mail has already gone out when the error is found. An answer that is no
    // FS line stops the exchange before any mail.
    const Case cases[] = {
        {"FS +", "*** fbbstatus too short", 1},
        {"FS +X", "*** invalid fbbstatus character", 1},
        {"OK", "*** received status prompt invalid", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Both queues start empty in each case, because the entries kept by the case before would
        // add to the counts.
        wipe("fwd/u_n0fwd.trn");
        wipe("fwd/i_n0fwd.trn");
        user(std::string(PERSONAL) + BULLETIN + "QUIT\r");
        Partner p;
        p.f = Features{false, false, false, false};
        p.answers = {c.answer};
        run_outgoing(p);
        std::string h = heard(p);
        EXPECT_NE(h.find(std::string(c.error) + "\n*** FBB forwarding error\n"), std::string::npos) << h;
        EXPECT_EQ(count(h, "\x1a\n"), c.sent) << h;
        // Nothing is settled after an error: both mails are proposed again next time.
        EXPECT_EQ(live("u"), 1);
        EXPECT_EQ(live("i"), 1);
    }
}

}  // namespace
}  // namespace tarn
