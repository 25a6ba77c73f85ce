// The web front end in a mailbox task: login, sessions and CSRF, writing
// and reading a mail whose subject and text hold markup, erasing it, the
// sysop check, the JSON API and the serving of a connection.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <regex>
#include <sstream>

#include "app/cmd_erase.h"
#include "session/login.h"
#include "connection/logbook.h"
#include "post/fwdconfig.h"
#include "post/route.h"
#include "store/bid.h"
#include "post/accept.h"
#include "store/boards.h"
#include "store/checklist.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/maildir.h"
#include "store/mailheader.h"
#include "store/readmail.h"
#include "testutil/session.h"
#include "users/password.h"
#include "web/form.h"
#include "web/httprequest.h"
#include "web/pageframe.h"
#include "web/session.h"
#include "web/webapp.h"
#include "web/webconn.h"
#include "web/weblogin.h"
#include "link/loginlimit.h"

namespace tarn {
namespace {

constexpr const char* ADDR = "192.0.2.7";
constexpr const char* SCRIPT = "<script>alert(1)</script>";

// A connection: the script of what the client sends, what the mailbox sent.
struct ScriptConn : WebConn {
    std::deque<std::string> in;
    std::string out;
    int receive(char* buffer, size_t size, unsigned) override {
        if (in.empty()) return 0;
        std::string& s = in.front();
        const size_t n = std::min(size, s.size());
        std::memcpy(buffer, s.data(), n);
        s.erase(0, n);
        if (s.empty()) in.pop_front();
        return int(n);
    }
    bool send(const std::string& data) override {
        out += data;
        return true;
    }
    std::string remote() const override { return ADDR; }
};

// A browser: sends requests to web_handle in the current task over its
// connection, keeps the cookie.
struct Browser {
    ScriptConn conn;
    std::string cookie;   // "name=value"

    HttpResponse send(const std::string& method, const std::string& target, const std::string& body = "",
                      const std::string& extra = "") {
        std::string head = method + " " + target + " HTTP/1.1\r\nHost: box\r\n" + extra;
        if (!cookie.empty()) head += "Cookie: " + cookie + "\r\n";
        if (method == "POST") head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        const std::string bytes = head + "\r\n" + body;
        HttpParser p;
        EXPECT_EQ(p.feed(bytes.data(), bytes.size()), HttpParser::DONE) << bytes;
        HttpResponse r = web_handle(p.request(), conn);
        for (const auto& h : r.headers)
            if (h.first == "Set-Cookie") cookie = h.second.substr(0, h.second.find(';'));
        return r;
    }
    HttpResponse get(const std::string& target) { return send("GET", target); }
    HttpResponse post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& extra = "") {
        std::string body;
        for (const auto& f : fields) body += (body.empty() ? "" : "&") + f.first + "=" + url_encode(f.second);
        return send("POST", target, body, extra);
    }
    // The CSRF token of the session's forms.
    std::string csrf(const HttpResponse& page) const {
        std::smatch m;
        static const std::regex field(R"re(name="csrf" value="([0-9a-f]+)")re");
        return std::regex_search(page.body, m, field) ? m.str(1) : "";
    }
};

std::string location(const HttpResponse& r) {
    for (const auto& h : r.headers)
        if (h.first == "Location") return h.second;
    return "";
}

class Web : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        home.write(BOARDS_FILE, std::string(BOARDS_HEADER) + "all       999   0\n test      30   5\n");
        home.write("passwd.trn", "sysoppassword1\n");
        mailheader_hooks.bid_new = &bid_new;
        indexbuild_hooks.bidnewfilename = &bidnewfilename;
        indexbuild_hooks.bidrein = &bidrein;
        indexbuild_hooks.checklist_add = &checklist_add;
        readmail_hooks.markerased = &erase_after_read;
        readmail_hooks.mbsend = [](char* line) { mbsend(line, 0); };
        mkdir("log", 0755);
        maildir_hooks.nodir = [](const char* name) { putf(ms(35), name); };
        route_install();
        web_hooks.command = &docommand;
        boxparams.ltquery = 0;
        boxparams.disable = 0;
        std::strcpy(boxparams.m_filter, "off");
        web_sessions.clear();
        loginlimit_reset();
    }
    void TearDown() override {
        indexbuild_hooks = indexbuild_hooks_t{};
        mailheader_hooks = mailheader_hooks_t{};
        readmail_hooks = readmail_hooks_t{};
        maildir_hooks = maildir_hooks_t{};
        boards_reset();
        fwdconfig_reset();
        biddb_reset();
        web_sessions.clear();
        web_hooks = web_hooks_t{};
        loginlimit_reset();
        SessionTest::TearDown();
    }

    // Runs body in a mailbox task that is not logged in, as a web
    // connection's task is, with the store open and two users with a TTY
    // password.
    void in_web_task(const std::function<void()>& body) {
        env.run([&] {
            test::spawn([&] {
                bidinit();
                initfwdlist();
                readtree();
                for (const char* call : {"N0CALL", "N0SYS"}) {
                    user_t u{};
                    ASSERT_EQ(loaduser(call, u, 1), 1);
                    std::strcpy(u.ttypw, "secret");
                    std::strcpy(u.mybbs, "N0BBS");
                    u.lines = 0;
                    saveuser(u);
                }
                body();
                ScriptConn end;
                web_leave(end);
            }, "web", TF_MAILBOX);
        });
    }

    // Logs b in as call; the CSRF token of the session.
    static std::string login(Browser& b, const char* call = "N0CALL") {
        HttpResponse r = b.post("/login", {{"call", call}, {"password", "secret"}});
        EXPECT_EQ(r.status, 303) << r.body;
        EXPECT_EQ(location(r), "/mail");
        return b.csrf(b.get("/mail"));
    }
};

TEST_F(Web, PagesNeedALoginAndTheTtyPassword) {
    in_web_task([&] {
        Browser b;
        EXPECT_EQ(location(b.get("/mail")), "/login");
        EXPECT_EQ(location(b.get("/")), "/login");
        EXPECT_EQ(b.get("/api/check").status, 401);
        for (const char* pw : {"wrong", "", "secret2"}) {
            HttpResponse r = b.post("/login", {{"call", "n0call"}, {"password", pw}});
            EXPECT_EQ(r.status, 403) << pw;
            EXPECT_NE(r.body.find("login incorrect."), std::string::npos);
            EXPECT_TRUE(b.cookie.empty());
        }
        // A call of the right shape without a record, and no call at all.
        EXPECT_EQ(b.post("/login", {{"call", "N0NONE"}, {"password", "secret"}}).status, 403);
        EXPECT_EQ(b.post("/login", {{"call", "<b>"}, {"password", "secret"}}).status, 403);
        EXPECT_NE(home.read("trace/pwlog.trn").find("tty login failure"), std::string::npos);

        HttpResponse ok = b.post("/login", {{"call", "n0call"}, {"password", "secret"}});
        ASSERT_EQ(ok.status, 303);
        ASSERT_FALSE(b.cookie.empty());
        HttpResponse mail = b.get("/mail");
        EXPECT_EQ(mail.status, 200);
        EXPECT_NE(mail.body.find("Mail for N0CALL"), std::string::npos);
    });
}

TEST_F(Web, AnAddressWithTooManyFailuresIsLockedOut) {
    boxparams.loginfails = 3;
    in_web_task([&] {
        Browser b;
        for (int i = 0; i < 3; i++) b.post("/login", {{"call", "N0CALL"}, {"password", "bad"}});
        // Now even the right password is not checked.
        HttpResponse r = b.post("/login", {{"call", "N0CALL"}, {"password", "secret"}});
        EXPECT_EQ(r.status, 429);
        EXPECT_TRUE(b.cookie.empty());
    });
}

TEST_F(Web, EveryPostNeedsTheSessionsCsrfToken) {
    in_web_task([&] {
        Browser b;
        const std::string csrf = login(b);
        ASSERT_FALSE(csrf.empty());
        const std::vector<std::pair<std::string, std::string>> mail = {
            {"to", "N0CALL"}, {"subject", "hello"}, {"text", "line"}};
        auto with = [&](const std::string& token) {
            auto f = mail;
            f.emplace_back("csrf", token);
            return f;
        };
        EXPECT_EQ(b.post("/send", mail).status, 403);
        std::string other = csrf;
        other[0] = other[0] == '0' ? '1' : '0';
        EXPECT_EQ(b.post("/send", with(other)).status, 403);
        EXPECT_EQ(b.post("/logout", {}).status, 403);
        // The right token from a page of another site is refused too.
        EXPECT_EQ(b.post("/send", with(csrf), "Origin: http://evil.example\r\n").status, 403);
        EXPECT_EQ(b.post("/login", {{"call", "N0CALL"}, {"password", "secret"}}, "Origin: http://evil.example\r\n").status, 403);
        EXPECT_EQ(home.read("user/n0call/list.trn"), "");

        EXPECT_EQ(b.post("/send", with(csrf), "Origin: http://box\r\n").status, 200);
        EXPECT_EQ(home.read("user/n0call/list.trn").size(), 128u);
        // After the logout the cookie is worth nothing.
        const std::string old = b.cookie;
        EXPECT_EQ(location(b.post("/logout", {{"csrf", csrf}})), "/login");
        b.cookie = old;
        EXPECT_EQ(location(b.get("/mail")), "/login");
    });
}

// A mail whose subject and text hold markup is stored as written and
// shown escaped on every page that shows it; the JSON API gives it back
// unescaped text in escaped JSON.
TEST_F(Web, MarkupInAMailIsShownAsTextEverywhere) {
    in_web_task([&] {
        Browser b;
        const std::string csrf = login(b);
        // Line ends as a browser sends them.
        const std::string text = std::string(SCRIPT) + "\r\n& \"quoted\" <b onclick='x'>\r\n\r\nafter an empty line";
        HttpResponse sent = b.post("/send", {{"to", "n0call @ n0bbs"}, {"subject", SCRIPT}, {"text", text}, {"csrf", csrf}});
        ASSERT_EQ(sent.status, 200);
        EXPECT_NE(sent.body.find("Saved"), std::string::npos) << sent.body;

        // Stored as written, without the end mark of the text.
        const std::string stored = home.read("user/n0call/list.trn");
        EXPECT_NE(stored.find("<script>alert(1)</sc"), std::string::npos) << stored;
        std::string name = stored.substr(0, 7);
        for (char& c : name) c = char(std::tolower((unsigned char)c));
        const std::string file = home.read("user/n0call/" + name);
        EXPECT_NE(file.find("\n\nafter an empty line\n"), std::string::npos) << file;
        EXPECT_EQ(file.find("/EX"), std::string::npos) << file;

        for (const char* target : {"/mail", "/read?board=N0CALL&n=1", "/check", "/reply?board=n0call&n=1"}) {
            HttpResponse r = b.get(target);
            EXPECT_EQ(r.status, 200) << target;
            EXPECT_EQ(r.body.find("<script>alert"), std::string::npos) << target << "\n" << r.body;
            EXPECT_EQ(r.body.find("<b onclick"), std::string::npos) << target;
        }
        HttpResponse list = b.get("/mail");
        EXPECT_NE(list.body.find("&lt;script&gt;alert(1)"), std::string::npos) << list.body;
        EXPECT_NE(list.body.find("href=\"/read?board=N0CALL&amp;n=1\""), std::string::npos) << list.body;

        HttpResponse read = b.get("/read?board=N0CALL&n=1");
        EXPECT_NE(read.body.find("&lt;script&gt;alert(1)&lt;/script&gt;\n&amp; &quot;quoted&quot; &lt;b onclick=&#39;x&#39;&gt;\n\nafter"),
                  std::string::npos)
            << read.body;

        HttpResponse api = b.get("/api/read?board=N0CALL&n=1");
        EXPECT_EQ(api.type, "application/json");
        EXPECT_NE(api.body.find("\\u003cscript\\u003ealert(1)"), std::string::npos) << api.body;
        EXPECT_EQ(api.body.find('<'), std::string::npos);
        HttpResponse apilist = b.get("/api/mail");
        EXPECT_NE(apilist.body.find("\"lines\":["), std::string::npos) << apilist.body;
        EXPECT_NE(apilist.body.find("\\u003cscript"), std::string::npos) << apilist.body;
    });
}

TEST_F(Web, SendAnswersAsSendDoes) {
    in_web_task([&] {
        Browser b;
        const std::string csrf = login(b);
        struct Case {
            const char* to;
            const char* subject;
            int status;
            const char* answer;
        };
        const Case cases[] = {
            {"TEST", "a bulletin", 200, "Saved"},
            {"N0ABC @ N0XYZ", "to a far box", 200, "N0ABC @ N0XYZ"},
            {"N0CALL; SHUTDOWN", "x", 400, "not a call"},
            {"N0CALL @", "x", 400, "not a call"},
            {"N0CALL", "   ", 400, "subject is missing"},
        };
        for (const Case& c : cases) {
            HttpResponse r = b.post("/send", {{"to", c.to}, {"subject", c.subject}, {"text", "text"}, {"csrf", csrf}});
            EXPECT_EQ(r.status, c.status) << c.to;
            EXPECT_NE(r.body.find(c.answer), std::string::npos) << c.to << "\n" << r.body;
        }
        EXPECT_EQ(home.read("info/all/test/list.trn").size(), 128u);
        // The bulletin is in the check list (built as at a start), linked
        // to its board and number.
        makecheck();
        HttpResponse check = b.get("/check");
        EXPECT_NE(check.body.find("<a href=\"/read?board=TEST&amp;n=1\">1</a>"), std::string::npos) << check.body;
        for (const auto& e : std::filesystem::directory_iterator(home.path() + "/temp"))
            ADD_FAILURE() << "left behind: " << e.path();
    });
}

TEST_F(Web, OwnMailIsErasedAndRepliedTo) {
    in_web_task([&] {
        Browser b;
        const std::string csrf = login(b);
        b.post("/send", {{"to", "N0CALL"}, {"subject", "first"}, {"text", "text"}, {"csrf", csrf}});
        HttpResponse reply = b.post("/send", {{"board", "N0CALL"}, {"n", "1"}, {"text", "an answer"}, {"csrf", csrf}});
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.body.find("Saved"), std::string::npos) << reply.body;
        EXPECT_EQ(home.read("user/n0call/list.trn").size(), 256u);

        HttpResponse erased = b.post("/erase", {{"board", "N0CALL"}, {"n", "1"}, {"csrf", csrf}});
        EXPECT_EQ(erased.status, 200);
        EXPECT_NE(home.read("user/n0call/list.trn")[IREC_MARK], '>');
        EXPECT_EQ(b.post("/erase", {{"board", "N0CALL"}, {"n", "1 2"}, {"csrf", csrf}}).status, 400);
    });
}

TEST_F(Web, TheSysopPageNeedsTheSysopCheck) {
    in_web_task([&] {
        Browser b;
        const std::string csrf = login(b, "N0SYS");
        HttpResponse challenge = b.get("/sysop");
        std::smatch m;
        const std::regex numbers(R"(N0BBS&gt;((?: \d+){5}))");
        ASSERT_TRUE(std::regex_search(challenge.body, m, numbers)) << challenge.body;
        EXPECT_EQ(challenge.body.find("Tasks"), std::string::npos);
        // A wrong answer, then the challenge of that page is used up.
        EXPECT_EQ(location(b.post("/sysop", {{"answer", "xxxxx"}, {"csrf", csrf}})), "/sysop?failed=1");
        challenge = b.get("/sysop");
        ASSERT_TRUE(std::regex_search(challenge.body, m, numbers));
        std::string answer;
        std::istringstream in(m.str(1));
        const std::string pw = "sysoppassword1";
        for (int pos; in >> pos;) answer += pw[size_t(pos - 1)];
        EXPECT_EQ(location(b.post("/sysop", {{"answer", "zz" + answer + "zz"}, {"csrf", csrf}})), "/sysop");
        HttpResponse page = b.get("/sysop");
        for (const char* part : {"Tasks", "Links", "Forward queues", "Log book", "web"})
            EXPECT_NE(page.body.find(part), std::string::npos) << part << "\n" << page.body;
        EXPECT_NE(home.read("trace/pwlog.trn").find("sysop ok"), std::string::npos);
    });
}

TEST_F(Web, RobotsFollowTheParameter) {
    in_web_task([&] {
        Browser b;
        boxparams.httprobots = 0;
        EXPECT_EQ(b.get("/robots.txt").body, "User-agent: *\nDisallow: /\n");
        boxparams.httprobots = 1;
        EXPECT_EQ(b.get("/robots.txt").body, "User-agent: *\nAllow: /\n");
        EXPECT_EQ(b.get("/nothing").status, 404);
        EXPECT_EQ(b.send("DELETE", "/mail").status, 405);
    });
}

TEST_F(Web, AConnectionServesRequestsUntilItEnds) {
    in_web_task([&] {
        ScriptConn c;
        c.in = {"GET /robots.txt HTTP/1.1\r\n\r\nGET /robots.txt HTTP/1.1\r\n", "\r\n", "BROKEN\r\n\r\n",
                "GET /robots.txt HTTP/1.1\r\n\r\n"};
        web_serve(c);
        EXPECT_EQ(test::count(c.out, "HTTP/1.1 200 OK\r\n"), 2) << c.out;
        EXPECT_EQ(test::count(c.out, "HTTP/1.1 400 Bad Request\r\n"), 1);
        EXPECT_FALSE(c.in.empty());   // nothing read after the broken request
        EXPECT_NE(c.out.find("Connection: close"), std::string::npos);

        // HEAD: the head of the GET answer, its length, no body.
        ScriptConn head;
        head.in = {"HEAD /robots.txt HTTP/1.1\r\nConnection: close\r\n\r\n"};
        web_serve(head);
        EXPECT_NE(head.out.find("Content-Length: 26\r\n"), std::string::npos) << head.out;
        EXPECT_EQ(head.out.substr(head.out.size() - 4), "\r\n\r\n") << head.out;

        ScriptConn once;
        once.in = {"GET /robots.txt HTTP/1.1\r\nConnection: close\r\n\r\nGET / HTTP/1.1\r\n\r\n"};
        web_serve(once);
        EXPECT_EQ(test::count(once.out, "HTTP/1.1 "), 1);
    });
}

TEST_F(Web, AWebLoginIsInTheLogBookAsHttp) {
    in_web_task([&] {
        Browser b;
        login(b);
        b.get("/check");
        web_leave(b.conn);
    });
    std::string book;
    for (const auto& e : std::filesystem::directory_iterator(home.path() + "/log")) book += home.read("log/" + e.path().filename().string());
    EXPECT_NE(book.find("N0CALL"), std::string::npos) << book;
    EXPECT_NE(book.find(" H "), std::string::npos) << book;
    EXPECT_NE(book.find("via HTTP"), std::string::npos) << book;
}

}  // namespace
}  // namespace tarn
