// Messages of mail clients as the doors take them in: header fields and
// their folding, the title, the text of MIME messages; and the address
// mapping of the mail doors.
#include "door/rfcmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/mailsubmit.h"
#include "kernel/boxparams.h"

namespace tarn {
namespace {

TEST(RfcMessage, TitleAndText) {
    struct Case {
        const char* what;
        std::string message;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {"plain", "Subject: Hello\nFrom: a@b\n\nLine 1\n\nLine 3\n", "Hello", "Line 1\n\nLine 3\n"},
        {"folded subject", "Subject: Hello\n  again\n\ntext", "Hello again", "text\n"},
        {"no subject", "From: a@b\n\nx\n", "(none)", "x\n"},
        {"control characters", "Subject: a\x01\x1A" "b\x7F\n\nx\n", "a  b", "x\n"},
        {"encoded words", "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus?= =?ISO-8859-1?B?5A==?=\n\n", "Gr\xC3\xBC\xC3\x9F" "e aus\xE4", ""},
        {"broken encoded word stays", "Subject: =?UTF-8?X?abc?=\n\n", "=?UTF-8?X?abc?=", ""},
        {"quoted-printable", "Subject: qp\nContent-Transfer-Encoding: quoted-printable\n\nsoft=\nbreak =3D x=\n", "qp",
         "softbreak = x\n"},
        {"base64", "Subject: b64\nContent-Transfer-Encoding: base64\n\naGVsbG8K\nd29ybGQK\n", "b64", "hello\nworld\n"},
        {"crlf in a decoded part", "Subject: b64\nContent-Transfer-Encoding: base64\n\nYQ0KYg0K\n", "b64", "a\nb\n"},
        {"multipart takes the first text part",
         "Subject: mp\nContent-Type: multipart/alternative; boundary=\"XX\"\n\npreamble\n--XX\nContent-Type: text/html\n\n<p>h</p>\n"
         "--XX\nContent-Type: text/plain; charset=utf-8\n\nplain part\n--XX--\nepilogue\n",
         "mp", "plain part\n"},
        {"nested multipart",
         "Subject: nm\nContent-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: multipart/alternative; boundary=b\n\n"
         "--b\nContent-Type: text/plain\n\ninner\n--b--\n--a\nContent-Type: application/pdf\n\n%PDF\n--a--\n",
         "nm", "inner\n"},
        {"attachment only", "Subject: xy\nContent-Type: image/png\n\nPNGDATA\n", "xy", ""},
        {"one character is no title", "Subject: x\n\n", "(none)", ""},
        {"no header at all", "Just text, no colon\nmore\n", "(none)", "Just text, no colon\nmore\n"},
        {"long subject is cut", "Subject: " + std::string(100, 'a') + "\n\n", nullptr, ""},
    };
    for (const Case& c : cases) {
        rfcmsg_t msg;
        rfcmsg_parse(c.message, msg);
        const std::string title = rfcmsg_title(msg, 80, "(none)");
        if (c.title) EXPECT_EQ(title, c.title) << c.what;
        else EXPECT_EQ(title, std::string(80, 'a')) << c.what;
        EXPECT_EQ(rfcmsg_text(msg), c.text) << c.what;
    }
}

TEST(RfcMessage, AddressMapping) {
    const boxparams_t saved = boxparams;
    std::strcpy(boxparams.boxcall, "N0BBS");
    struct Case {
        const char* address;
        bool ok;
        char type;
        const char* dest;
        const char* atbbs;
    };
    const Case cases[] = {
        {"dl1abc@n0bbs", true, 'P', "DL1ABC", ""},
        {"dl1abc", true, 'P', "DL1ABC", ""},
        {"DL1ABC@N0BBS.#TEST.USA.NOAM", true, 'P', "DL1ABC", ""},
        {"dl1abc@n0bbs.ampr.org", true, 'P', "DL1ABC", ""},
        {"dl1abc@db0xyz.#bay.deu.eu", true, 'P', "DL1ABC", "DB0XYZ.#BAY.DEU.EU"},
        {"dl1abc@n0bbsx", true, 'P', "DL1ABC", "N0BBSX"},
        {"tech@bulletin", true, 'B', "TECH", ""},
        {"all@Bulletin.WW", true, 'B', "ALL", "WW"},
        {"sysop@n0bbs", true, 'P', "SYSOP", ""},
        {"toolongname@n0bbs", false, 0, "", ""},
        {"a b@n0bbs", false, 0, "", ""},
        {"dl1abc@db0xyz;rm", false, 0, "", ""},
        {"tech@bulletin.e u", false, 0, "", ""},
        {"@n0bbs", false, 0, "", ""},
        {"dl1abc@aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, 0, "", ""},   // a route over 39 characters
    };
    for (const Case& c : cases) {
        mailaddr_t a;
        EXPECT_EQ(mailaddr_map(c.address, a), c.ok) << c.address;
        if (!c.ok) continue;
        EXPECT_EQ(a.type, c.type) << c.address;
        EXPECT_EQ(a.dest, c.dest) << c.address;
        EXPECT_EQ(a.atbbs, c.atbbs) << c.address;
    }
    boxparams = saved;
}

}  // namespace
}  // namespace tarn
