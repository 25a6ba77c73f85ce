// Saving mail: the end marks of a text by kind of entry, lines that must
// not be taken for control lines, the header checks of a forwarded
// message, and crash safety (a child saving mails is SIGKILLed at every
// step of the index append and at random moments: the store then holds
// only complete messages, each listed once its directory is checked).
#include "post/savemail.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "kernel/task.h"
#include "post/accept.h"
#include "util/encodings.h"
#include "store/mailcommit.h"
#include "util/mailname.h"
#include "store/reject.h"
#include "util/textscan.h"
#include "store/storefixture.h"

namespace tarn {
namespace {

class SaveMail : public test::StoreTest {
protected:
    // Runs writetext on input as the given entry; the text written and the
    // task's fields afterwards.
    std::string receive(const std::string& input, int fwdmode, const char* uplink, taskstate_t* after = nullptr,
                        const std::function<void(taskstate_t&)>& setup = {}) {
        home_.write("temp/in.txt", input);
        std::string text;
        test::KernelEnv env;
        test::store_params();
        env.run([&] {
            test::spawn([&] {
                taskstate_t& t = *curstate();
                t.fwdmode = int16_t(fwdmode);
                std::snprintf(t.uplink, sizeof t.uplink, "%s", uplink);
                std::strcpy(t.logincall, "N0CALL");
                std::strcpy(t.sender, "N0CALL");
                std::strcpy(t.dest, "TEST");
                mailflags_reset('B');
                if (setup) setup(t);
                t.infile = s_fopen("temp/in.txt", "lrt");
                current_task->inkind = IO_FILE;
                FILE* out = s_fopen("temp/out.txt", "lw+t");
                ASSERT_NE(out, nullptr);
                writetext(out);
                if (out) s_fclose(out);
                if (after) *after = t;
            }, "save", TF_MAILBOX);
        });
        return home_.read("temp/out.txt");
    }
};

TEST_F(SaveMail, EndMarksByKindOfEntry) {
    struct Case {
        const char* input;
        int fwdmode;
        const char* uplink;
        const char* stored;
        int lines;
    };
    const Case cases[] = {
        {"a\nb\nnnnn\nc\n", 0, "TEST", "a\nb\n", 2},
        {"a\nbnnnn\nc\n", 0, "TEST", "a\nb\n", 2},         // the mark after other characters
        {"a\n/ex\nc\n", 0, "TEST", "a\n", 1},
        {"a\nx***END\nc\n", 0, "TEST", "a\nx\n", 2},
        {"a\nb\x1a" "c\n", 0, "TEST", "a\nb\n", 2},
        // An import ends only at the line "nnnn".
        {"a\nxnnnn\n/EX\nnnnn\nc\n", 0, "Import", "a\nxnnnn\n/EX\n", 3},
        // A forward partner's text ends only at Ctrl-Z.
        {"a\n/EX\nnnnn\n\x1a\n", 1, "RADIO", "a\n/EX\nnnnn\n", 3},
        // Lines that must not be taken for control lines later.
        {"#BIN#x\n//e 5\nnnnn\n", 0, "TEST", " #BIN#x\n\\/e 5\n", 2},
    };
    for (const Case& c : cases) {
        taskstate_t after{};
        EXPECT_EQ(receive(c.input, c.fwdmode, c.uplink, &after), c.stored) << c.input;
        EXPECT_EQ(after.lines, c.lines) << c.input;
        EXPECT_EQ(after.bytes, std::strlen(c.stored)) << c.input;
    }
}

TEST_F(SaveMail, TextsBeyondTheSizeLimitAreReadToTheirEndAndNotStored) {
    ::mkdir((home_.path() + "/trace").c_str(), 0755);
    auto limit = [](taskstate_t&) { boxparams.maxmsgsize = 1024; };
    std::string big;
    for (int i = 0; i < 40; i++) big += "a line of fifty characters, give or take a few..\n";
    struct Case {
        int fwdmode;
        const char* uplink;
        const char* end;
    };
    for (const Case& c : {Case{0, "TEST", "nnnn\n"}, Case{1, "RADIO", "\x1a\n"}}) {
        taskstate_t after{};
        std::string stored = receive(big + c.end + "after the end\n", c.fwdmode, c.uplink, &after, limit);
        EXPECT_EQ(after.bytes, 0u) << c.uplink;
        EXPECT_LE(stored.size(), size_t(1024)) << "nothing is written beyond the limit";
    }
    EXPECT_NE(home_.read("trace/rejlog.trn").find("too large"), std::string::npos);
    // At the limit a text is stored.
    taskstate_t after{};
    receive(big.substr(0, 1020) + "\nnnnn\n", 0, "TEST", &after, limit);
    EXPECT_EQ(after.bytes, 1021u);
}

TEST_F(SaveMail, LineCountsDoNotWrap) {
    // 65,536 short lines: the count is kept whole; the two characters of
    // line 1 and the index record saturate at 16383 instead of wrapping.
    std::string text;
    for (int i = 0; i < 65536; i++) text += "x\n";
    taskstate_t after{};
    receive(text + "nnnn\n", 0, "TEST", &after);
    EXPECT_EQ(after.lines, 65536u);
    EXPECT_EQ(ascdez(lines_field(after.lines), 2), LINES_FIELD_MAX);
    EXPECT_EQ(ascdez(lines_field(300), 2), 300u);
}

TEST_F(SaveMail, AbortsAndAcknowledgementRequest) {
    taskstate_t after{};
    receive("a\n/AB\nb\n", 0, "TEST", &after);
    EXPECT_EQ(after.bytes, 0u);
    receive("a\nb\x18\n", 0, "TEST", &after);
    EXPECT_EQ(after.bytes, 0u);
    // /ack in a personal mail asks for an acknowledgement and stays in the text.
    home_.write("temp/in.txt", "");
    EXPECT_EQ(receive("hi\n/ack\nnnnn\n", 0, "TEST", &after, [](taskstate_t&) { mailflags_reset('P'); }), "hi\n/ack\n");
}

TEST_F(SaveMail, ForwardedHeaderChecks) {
    ::mkdir((home_.path() + "/trace").c_str(), 0755);
    const std::string routing =
        "R:260701/1200z @:N0OTH.#NCA.CA.USA.NOAM $:BID123 LT:007\n";
    taskstate_t after{};
    auto setup = [](taskstate_t& t) {
        boxparams.defswaplf = 3;
        std::strcpy(t.bid, "BID123");
        std::strcpy(t.atbbs, "WW");
        std::strcpy(t.sender, "N0ABC");
        std::strcpy(t.rxfrom, "N0OTH");
        t.lifetime_eff = 30;
    };
    // The bottom routing line gives the lifetime; a matching de line changes nothing.
    std::string text = receive(routing + "de N0ABC to: TEST @ WW\nhello\n\x1a", 1, "RADIO", &after, setup);
    EXPECT_EQ(text, routing + "de N0ABC to: TEST @ WW\nhello\n");
    EXPECT_EQ(after.lifetime, 7);
    EXPECT_EQ(after.lifetime_eff, 30);
    EXPECT_EQ(after.bytes, std::strlen("de N0ABC to: TEST @ WW\nhello\n")) << "routing lines are not counted";
    // A de line naming another call: swap lifetime and swap.trn.
    receive(routing + "de N0XXX to: TEST @ WW\nhello\n\x1a", 1, "RADIO", &after, setup);
    EXPECT_EQ(after.lifetime_eff, 3);
    EXPECT_NE(home_.read("trace/swap.trn").find("from: de N0XXX"), std::string::npos) << home_.read("trace/swap.trn");
    // A bulletin carrying this mailbox's own routing line is a loop: dropped.
    const std::string own = "R:260701/1200z @:DB0BOX.#NCA.CA.USA.NOAM\n";
    receive(own + routing + "hello\n\x1a", 1, "RADIO", &after, setup);
    EXPECT_EQ(after.bytes, 0u);
}

TEST_F(SaveMail, SevenPlusLineCheck) {
    // The fixed pass pattern in bytes 62..64.
    std::string line(66, 'A');
    line[62] = char(0xB0), line[63] = char(0xB1), line[64] = char(0xB2);
    EXPECT_EQ(sevenplus_line_ok(line.c_str(), line.size()), 1);
    EXPECT_EQ(sevenplus_line_ok(line.c_str(), 63), 0) << "too short";
    std::string bad(69, 'A');
    EXPECT_EQ(sevenplus_line_ok(bad.c_str(), bad.size()), 0);
}

// --- crash safety ------------------------------------------------------------

constexpr int CRASH_MESSAGES = 40;
const char CRASH_TEXT[] = "first line of the text\nsecond line of the text\n";

int countdown = 0;
void kill_at_countdown(const char*) {
    if (countdown > 0 && --countdown == 0) ::raise(SIGKILL);
}

// The child: a fresh kernel whose task saves messages through mbsend, each
// from an import-like file input.
void save_messages(int messages, const char* tag = "CRASH") {
    test::KernelEnv env;
    test::store_params();
    boxparams.disable = 0;
    std::strcpy(boxparams.m_filter, "off");
    env.run([&] {
        readtree();
        test::spawn([&] {
            taskstate_t* state = curstate();
            ASSERT_NE(state, nullptr);
            taskstate_t& t = *state;
            std::strcpy(t.logincall, "DB0BOX");
            std::strcpy(t.uplink, "Import");
            t.sysop = 1;
            for (int i = 0; i < messages; i++) {
                std::string in = std::string(CRASH_TEXT) + tag + "\nnnnn\n";
                FILE* f = s_fopen("temp/crash.in", "swt");
                std::fputs(in.c_str(), f);
                s_fclose(f);
                t.infile = s_fopen("temp/crash.in", "lrt");
                current_task->inkind = IO_FILE;
                mailflags_reset('B');
                char line[80];
                std::snprintf(line, sizeof line, "TEST < DB0BOX $%s%03d Crash %d", tag, i, i);
                mbsend(line, 0);
                if (t.infile) s_fclose(t.infile);
                t.infile = nullptr;
            }
        }, "crash", TF_MAILBOX);
    });
}

class SaveCrash : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        boards("all\n test 30 5\n");
        ::mkdir((home_.path() + "/temp").c_str(), 0755);
        ::mkdir((home_.path() + "/trace").c_str(), 0755);
    }

    // Every message file of the board is complete, and once the directory
    // is checked each is listed exactly once.
    void expect_consistent(const std::string& when) {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(home_.path() + "/info/all/test", ec))
            if (e.path().filename().string().size() == 7) files.push_back(e.path().filename());
        std::sort(files.begin(), files.end());
        for (const std::string& f : files) {
            std::string text = home_.read("info/all/test/" + f);
            EXPECT_EQ(text.find("%!!!!!"), std::string::npos) << when << ": " << f << " is incomplete";
            EXPECT_NE(text.find(std::string("\n\n") + CRASH_TEXT), std::string::npos) << when << ": " << f << " lacks its text";
        }
        if (files.empty()) return;
        point_at("TEST");
        createdirlist(REBUILD_CHECKED);
        std::vector<std::string> names = record_names("info/all/test/list.trn");
        ASSERT_EQ(names.size(), files.size()) << when;
        for (size_t i = 0; i < files.size(); i++) {
            std::string up = files[i];
            for (char& c : up) c = ascii_toupper(c);
            EXPECT_EQ(names[i], up) << when;
        }
    }
};

TEST_F(SaveCrash, KilledAtEveryStepOfTheIndexAppend) {
    int killed = 0;
    for (int n = 1; n < 60; n++) {
        // What the killed runs stored stays; names are never taken twice.
        const size_t before = record_names("info/all/test/list.trn").size();
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            countdown = n;
            indexbuild_hooks.fault = &kill_at_countdown;
            save_messages(3);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        bool was_killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(was_killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "step " << n;
        expect_consistent("killed at step " + std::to_string(n));
        if (!was_killed) {
            EXPECT_EQ(record_names("info/all/test/list.trn").size(), before + 3) << "a save that runs through stores all";
            break;
        }
        killed++;
    }
    EXPECT_GE(killed, 3);
}

TEST_F(SaveCrash, KilledAtRandomMoments) {
    std::mt19937 random(20260702);
    std::uniform_int_distribution<int> delay_us(0, 30000);
    size_t most = 0;
    for (int run = 0; run < 15; run++) {
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            save_messages(CRASH_MESSAGES);
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        expect_consistent("run " + std::to_string(run));
        most = std::max(most, record_names("info/all/test/list.trn").size());
    }
    EXPECT_GT(most, 0u) << "the kills came after messages were stored";
}

TEST_F(SaveCrash, ARestartWithinOneNameSlotKeepsBothMails) {
    // Each run is a fresh start on the same manual clock: the second save
    // falls into the slot of the first. With the journal the names go on
    // above its floor; without it (lost) above the directory's newest.
    for (bool journal : {true, false}) {
        const size_t before = record_names("info/all/test/list.trn").size();
        save_messages(1, journal ? "FIRSTJ" : "FIRSTN");
        time2f_reset();
        commit_reset();
        if (!journal) ::unlink((home_.path() + "/" + COMMIT_JOURNAL).c_str());
        save_messages(1, journal ? "SECONDJ" : "SECONDN");
        time2f_reset();
        commit_reset();
        std::vector<std::string> names = record_names("info/all/test/list.trn");
        ASSERT_EQ(names.size(), before + 2) << journal;
        EXPECT_LT(names[before], names[before + 1]);
        auto lower = [](std::string n) {
            for (char& c : n) c = char(std::tolower((unsigned char)c));
            return n;
        };
        std::string first = home_.read("info/all/test/" + lower(names[before]));
        std::string second = home_.read("info/all/test/" + lower(names[before + 1]));
        EXPECT_NE(first.find(journal ? "FIRSTJ" : "FIRSTN"), std::string::npos) << journal;
        EXPECT_NE(second.find(journal ? "SECONDJ" : "SECONDN"), std::string::npos) << journal;
    }
}

}  // namespace
}  // namespace tarn
