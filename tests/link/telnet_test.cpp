// Telnet on TCP links: IAC escaping and negotiation never reach the data.
#include "link/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn {
namespace {

// Takes integer codes so that zero bytes, 255 and the TN_ constants can stand side by side. A
// plain string literal turned into a std::string would end at its first zero byte.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int c : list) s += char(c);
    return s;
}

TEST(Telnet, DecodingKeepsDataAndAnswersRequests) {
    // Each case gives the bytes from the peer, what must be left as data, and what must be sent
    // back.
    struct Case { std::string in, data, reply; };
    const Case cases[] = {
        {"plain\r", "plain\r", ""},
        {bytes({'a', 255, 255, 'b'}), bytes({'a', 255, 'b'}), ""},
        {bytes({255, TN_DO, 1, 'x'}), "x", bytes({255, TN_WONT, 1})},        // DO ECHO: we won't
        {bytes({255, TN_WILL, 3, 'x'}), "x", bytes({255, TN_DONT, 3})},      // WILL SGA: don't
        {bytes({255, TN_WONT, 1, 255, TN_DONT, 3, 'x'}), "x", ""},          // refusals need no answer
        {bytes({'a', 255, TN_SB, 24, 0, 'v', 't', 255, 255, 255, TN_SE, 'b'}), "ab", ""},
        {bytes({255, TN_NOP, 255, 246, 255, 249, 'z'}), "z", ""},           // NOP, AYT, GA
        {bytes({0, 13, 10, 128}), bytes({0, 13, 10, 128}), ""},
    };
    for (const Case& c : cases) {
        // A decoder remembers unfinished sequences and offers between calls, so each case gets a
        // fresh one.
        TelnetDecoder d;
        std::string data, reply;
        d.decode(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), data, reply);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(reply, c.reply);
    }
}

TEST(Telnet, SequencesSplitAcrossReadsAreDecodedWhole) {
    const std::string in = bytes({'a', 255, 255, 255, TN_DO, 31, 255, TN_SB, 31, 0, 80, 255, TN_SE, 'b'});
    TelnetDecoder d;
    std::string data, reply;
    // One byte per call means the decoder itself has to carry the state. Output is appended: 'a',
    // the doubled 255 as one 255, nothing for the subnegotiation, then 'b'. DO 31 gives the only
    // reply.
    for (char c : in) d.decode(reinterpret_cast<const uint8_t*>(&c), 1, data, reply);
    EXPECT_EQ(data, bytes({'a', 255, 'b'}));
    EXPECT_EQ(reply, bytes({255, TN_WONT, 31}));
}

TEST(Telnet, OfferedEchoIsAcknowledgedWithoutAnAnswerAndWithdrawnOnce) {
    TelnetDecoder d;
    std::string out;
    // An offer stays in the decoder's state, which is why the second call adds nothing and why the
    // DO below counts as its acknowledgement.
    d.offer_echo(true, out);
    d.offer_echo(true, out);   // offered already: nothing more
    EXPECT_EQ(out, bytes({255, TN_WILL, TN_ECHO}));
    std::string data, reply;
    const std::string ack = bytes({255, TN_DO, TN_ECHO, 's', 'e', 'c', 'r', 'e', 't', '\r'});
    d.decode(reinterpret_cast<const uint8_t*>(ack.data()), ack.size(), data, reply);
    EXPECT_EQ(data, "secret\r");
    EXPECT_EQ(reply, "") << "the client's DO takes our offer; refusing it would turn its echo back on";
    out.clear();
    d.offer_echo(false, out);
    EXPECT_EQ(out, bytes({255, TN_WONT, TN_ECHO}));
    // Withdrawn: a DO ECHO is refused again.
    reply.clear();
    const std::string again = bytes({255, TN_DO, TN_ECHO});
    d.decode(reinterpret_cast<const uint8_t*>(again.data()), again.size(), data, reply);
    EXPECT_EQ(reply, bytes({255, TN_WONT, TN_ECHO}));
}

// Only the text flag turns a CR into CR LF. Doubling of 255 happens in both modes, and a zero or a
// lone LF passes unchanged in both.
TEST(Telnet, EncodingDoublesIacAndEndsTextLinesWithCrLf) {
    std::string text, binary;
    for (int c : {int('a'), 255, int('\r'), 0, int('\n')}) {
        telnet_encode(uint8_t(c), true, text);
        telnet_encode(uint8_t(c), false, binary);
    }
    EXPECT_EQ(text, bytes({'a', 255, 255, '\r', '\n', 0, '\n'}));
    EXPECT_EQ(binary, bytes({'a', 255, 255, '\r', 0, '\n'}));
}

}  // namespace
}  // namespace tarn
