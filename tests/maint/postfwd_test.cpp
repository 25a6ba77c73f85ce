// The post-forward job: the mails of a user whose home mailbox lies
// elsewhere get that mailbox as their address and go into its partner's
// queue; users at home here or without a home mailbox, erased and held
// mails stay as they are; a second run while one holds the lock does nothing.
#include "maint/postfwd.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "post/hadr.h"
#include "post/queue.h"
#include "post/route.h"
#include "kernel/sharedfile.h"
#include "store/bid.h"
#include "store/erase.h"
#include "store/storefixture.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {
namespace {

using test::Msg;
using test::STORE_NOW;

constexpr int32_t HOUR = 3600;

// Three users cover the ways a home mailbox can be set: N0CALL has moved to DB0XYZ, N0ONE is at
// home in DB0BOX, N0TWO has none. Of N0CALL's four mails one is erased and one is held, so the
// first and the last are the two the job may forward.
class Postfwd : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        for (const char* d : {"trace", "temp", "fwd"}) ::mkdir(d, 0755);
        boxparams.tracelevel = 0;
        boxparams.holdtime = 0;
        userdb_reset();
        userinit();
        // DB0XYZ stands in the entry of partner N0AAA, which is why the tests look for the queue
        // in fwd/u_n0aaa.trn. The file has to exist before initfwdlist() runs in in_task().
        home_.write("fwd.trn", "N0AAA  AAAAAAAAAAAAAAAAAAAAAAAA n0aaa\n       DB0XYZ\n");
        erase_hooks.route = [](const char* addressee) { return weiterleiten(0, addressee); };
        erase_hooks.queue = [](const char* fromcall) { add_fwdfile(fromcall, 0, 0); };
        mailheader_hooks.bid_new = &bid_new;

        home("N0CALL", "DB0XYZ");   // lives elsewhere now
        home("N0ONE", "DB0BOX.#NCA.CA.USA.NOAM");
        home("N0TWO", "");
        Msg erased = mail("N0CALL", "Erased");
        erased.flags = "P!!!!E";
        erased.fwd = "*E";
        Msg held = mail("N0CALL", "Held");
        held.flags = "PX!!!!";
        put("N0CALL", STORE_NOW - 4 * HOUR, mail("N0CALL", "First"));
        put("N0CALL", STORE_NOW - 3 * HOUR, erased);
        put("N0CALL", STORE_NOW - 2 * HOUR, held);
        put("N0CALL", STORE_NOW - 1 * HOUR, mail("N0CALL", "Last"));
        put("N0ONE", STORE_NOW - 4 * HOUR, mail("N0ONE", "At home"));
        put("N0TWO", STORE_NOW - 4 * HOUR, mail("N0TWO", "No home"));
        for (const char* call : {"N0CALL", "N0ONE", "N0TWO"})
            if (FILE* f = preparedir(call, false)) s_fclose(f);
    }
    // The hooks and module tables are global and outlive the fixture, so they are put back here
    // before the base class takes its store down.
    void TearDown() override {
        erase_hooks = erase_hooks_t{};
        fwdconfig_reset();
        hadr_reset();
        biddb_reset();
        userdb_reset();
        msg_reset();
        StoreTest::TearDown();
    }

    // The home must be saved before the job runs, since it reads the user records. mybbsok follows
    // the address: 1 for "DB0XYZ", 0 for the empty one of N0TWO.
    void home(const char* call, const char* mybbs) {
        user_t u;
        ASSERT_EQ(loaduser(call, u, 1), 1);
        std::snprintf(u.mybbs, sizeof u.mybbs, "%s", mybbs);
        u.mybbsok = mybbs[0] ? 1 : 0;
        saveuser(u);
    }
    static Msg mail(const char* to, const char* title) {
        Msg m;
        m.dest = to;
        m.sender = "DL1ABC";
        m.atbbs = "DB0BOX";
        m.flags = "P!!!!!";
        m.title = title;
        return m;
    }
    static std::string lower(std::string s) {
        for (char& c : s) c = ascii_tolower(c);
        return s;
    }
    std::string path(const char* call, int32_t t) { return "user/" + lower(call) + "/" + lower(time2f(t)); }
    void put(const char* call, int32_t t, const Msg& m) { home_.write(path(call, t), test::message_text(m)); }

    // Runs body in a mailbox task named as the crontab names the job's.
    void in_task(const std::function<void()>& body) {
        // The test's own current task state is dropped while kernel tasks run and made anew
        // afterwards, so that code after the run has one again.
        state_.reset();
        env.run([&] {
            test::spawn([&] {
                bidinit();
                initfwdlist();
                body();
            }, POSTFWD_TASKNAME, TF_MAILBOX);
        });
        state_ = std::make_unique<test::CurrentState>();
    }

    test::KernelEnv env;
};

TEST_F(Postfwd, MailOfUsersLivingElsewhereGoesToTheirHomeMailbox) {
    const std::string erased = home_.read(path("N0CALL", STORE_NOW - 3 * HOUR));
    const std::string held = home_.read(path("N0CALL", STORE_NOW - 2 * HOUR));
    const std::string one = home_.read(path("N0ONE", STORE_NOW - 4 * HOUR));
    const std::string two = home_.read(path("N0TWO", STORE_NOW - 4 * HOUR));
    test::trace_lines();
    in_task([] { postfwd(nullptr); });

    for (int32_t t : {STORE_NOW - 4 * HOUR, STORE_NOW - HOUR}) {
        std::string text = home_.read(path("N0CALL", t));
        // The address field is padded to a fixed width: seven characters of "@DB0XYZ", 33 blanks
        // and one more make the 41 taken from the '@'.
        EXPECT_EQ(text.substr(text.find('@'), 41), "@DB0XYZ" + std::string(33, ' ') + " ") << text;
        // The second line starts with the partner the mail was queued for: 6 characters, 162 dots
        // and the line end make 169.
        EXPECT_EQ(text.substr(text.find('\n') + 1, 169), "N0AAA " + std::string(162, '.') + "\n");
    }
    const std::string first = time2f(STORE_NOW - 4 * HOUR), last = time2f(STORE_NOW - HOUR);
    EXPECT_EQ(home_.read("fwd/u_n0aaa.trn"), "N0CALL/" + first + " 900\nN0CALL/" + last + " 900\n");
    EXPECT_EQ(home_.read(path("N0CALL", STORE_NOW - 3 * HOUR)), erased);
    EXPECT_EQ(home_.read(path("N0CALL", STORE_NOW - 2 * HOUR)), held);
    EXPECT_EQ(home_.read(path("N0ONE", STORE_NOW - 4 * HOUR)), one);
    EXPECT_EQ(home_.read(path("N0TWO", STORE_NOW - 4 * HOUR)), two);

    std::string report;
    for (const std::string& l : test::trace_lines())
        if (l.rfind("L postfwd: ", 0) == 0) report = l;
    // The middle of the line is left out of the comparison; its first 28 characters hold the
    // counts, three users looked at and two mails forwarded.
    EXPECT_EQ(report.substr(0, 28), "L postfwd: 3 users, 2 forw, ") << report;
    // With no report line the string is empty; without this guard size() - 5 would wrap around and
    // substr would throw instead of the check failing.
    EXPECT_EQ(report.substr(report.size() < 5 ? 0 : report.size() - 5), "s cpu") << report;
}

TEST_F(Postfwd, SecondRunWhileTheLockIsHeldDoesNothing) {
    in_task([this] {
        ASSERT_EQ(lock_set(POSTFWD_LOCK), 1);
        postfwd(nullptr);
        EXPECT_FALSE(home_.exists("fwd/u_n0aaa.trn"));
        // The lock the job could not take stays with its holder.
        EXPECT_EQ(lock_test(POSTFWD_LOCK), 1);
        lock_clr(POSTFWD_LOCK);
        // The same call with the lock free does forward, which shows that the lock alone stopped
        // the first one. Afterwards the job has given it back.
        postfwd(nullptr);
        EXPECT_TRUE(home_.exists("fwd/u_n0aaa.trn"));
        EXPECT_EQ(lock_test(POSTFWD_LOCK), 0);
    });
}

}  // namespace
}  // namespace tarn
