// Sessions and CSRF tokens of the web front end; url and form decoding.
#include <gtest/gtest.h>

#include <set>

#include "web/form.h"
#include "web/session.h"

namespace tarn {
namespace {

TEST(WebSession, TokensAreRandomHexAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        const std::string t = web_token();
        ASSERT_EQ(t.size(), WEB_TOKEN_BYTES * 2);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        EXPECT_TRUE(seen.insert(t).second) << "repeated token " << t;
    }
}

TEST(WebSession, LiveWhileUsedAndNoLongerThanItsLife) {
    SessionStore store;
    WebSession* s = store.create("N0CALL", 1000);
    ASSERT_NE(s, nullptr);
    const std::string token = s->token;
    EXPECT_NE(s->csrf, token);
    EXPECT_EQ(store.find(token, 1000 + WEB_SESSION_IDLE_S), s);        // renewed here
    EXPECT_EQ(store.find(token, 1000 + 2 * WEB_SESSION_IDLE_S), s);    // still within idle time
    EXPECT_EQ(store.find(token, 1000 + 3 * WEB_SESSION_IDLE_S + 1), nullptr);   // idle too long
    EXPECT_EQ(store.size(), 0u);

    // Used all the time, a session still ends at its life.
    s = store.create("N0CALL", 0);
    const std::string t2 = s->token;
    uint32_t now = 0;
    for (; now <= WEB_SESSION_LIFE_S; now += WEB_SESSION_IDLE_S / 2) ASSERT_NE(store.find(t2, now), nullptr) << now;
    EXPECT_EQ(store.find(t2, WEB_SESSION_LIFE_S + WEB_SESSION_IDLE_S / 2 + 1), nullptr);

    EXPECT_EQ(store.find("", 0), nullptr);
    EXPECT_EQ(store.find("0123", 0), nullptr);
}

TEST(WebSession, AFullTableDropsTheLeastRecentlyUsed) {
    SessionStore store;
    std::string first = store.create("N0A", 0)->token;
    std::string second = store.create("N0B", 1)->token;
    for (uint32_t i = 2; i < WEB_SESSIONS_MAX; i++) store.create("N0C", 2);
    ASSERT_NE(store.find(first, 3), nullptr);   // first is now the most recent
    store.create("N0D", 4);
    EXPECT_EQ(store.size(), WEB_SESSIONS_MAX);
    EXPECT_NE(store.find(first, 5), nullptr);
    EXPECT_EQ(store.find(second, 5), nullptr);
}

TEST(WebSession, CsrfTokenMustMatchExactly) {
    WebSession s;
    s.csrf = "abcdef";
    EXPECT_TRUE(csrf_matches(s, "abcdef"));
    for (const char* bad : {"", "abcde", "abcdeF", "abcdefa", "xbcdef"}) EXPECT_FALSE(csrf_matches(s, bad)) << bad;
    WebSession none;
    EXPECT_FALSE(csrf_matches(none, ""));
}

TEST(WebSession, CookieIsHttpOnlyStrictAndExpires) {
    const std::string c = session_cookie("tok");
    EXPECT_EQ(c.rfind(std::string(WEB_COOKIE) + "=tok;", 0), 0u) << c;
    for (const char* part : {"; HttpOnly", "; SameSite=Strict", "; Path=/", "; Max-Age="})
        EXPECT_NE(c.find(part), std::string::npos) << part;
    EXPECT_NE(session_cookie("").find("Max-Age=0"), std::string::npos);
}

TEST(WebForm, DecodingOfFieldsAndCookies) {
    const FormFields f = parse_form("to=N0ABC+%40+N0BBS&subject=a%3Cb%3E&text=x%0D%0Ay&bad=%zz%4&nul=a%00b&to=second");
    EXPECT_EQ(field(f, "to"), "N0ABC @ N0BBS");   // the first of two
    EXPECT_EQ(field(f, "subject"), "a<b>");
    EXPECT_EQ(field(f, "text"), "x\r\ny");
    EXPECT_EQ(field(f, "bad"), "%zz%4");
    EXPECT_EQ(field(f, "nul"), "ab");
    EXPECT_EQ(field(f, "missing"), "");
    EXPECT_EQ(url_encode("a b/<&>"), "a%20b%2F%3C%26%3E");
    EXPECT_EQ(cookie_value("x=1; tarnsession=abc; y=2", "tarnsession"), "abc");
    EXPECT_EQ(cookie_value("xtarnsession=abc", "tarnsession"), "");
    EXPECT_EQ(cookie_value("", "tarnsession"), "");
}

}  // namespace
}  // namespace tarn
