// Our LZHUF output against the reference coder's, byte for byte: the field's
// mailboxes produce exactly the reference's bytes, and a partner that
// checks or resumes a transfer relies on both sides agreeing.
//
// The corpus is generated (texts, mail with CR LF, blank runs, binary,
// repeats; 0 to 200 KB). With the Go reference coder built (Debian's
// golang-github-la5nta-wl2k-go-dev; CMake builds tests/transfer/oracle),
// every input is compared with it; without it the pinned digests of a
// selection of inputs, taken from the reference, still hold us to its bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "testutil/testenv.h"
#include "transfer/lzhuf.h"

namespace tarn {
namespace {

constexpr int CORPUS = 2000;

const char* const WORDS[] = {"the", "mailbox", "forward", "bulletin", "73", "de", "N0ABC", "radio",
                             "packet", "and", "of", "to", "a", "is", "on", "club", "meeting",
                             "antenna", "repeater", "QRV", "frequency", "tonight", "please"};

std::string words(std::mt19937& gen, size_t n, const char* eol) {
    std::string s;
    while (s.size() < n) {
        s += WORDS[gen() % (sizeof WORDS / sizeof *WORDS)];
        s += gen() % 9 == 0 ? eol : " ";
        if (gen() % 40 == 0) s += eol;   // an empty line between paragraphs
    }
    s.resize(n);
    return s;
}

std::string blank_runs(std::mt19937& gen, size_t n) {
    std::string s;
    while (s.size() < n) {
        // One draw a statement: the order of two in one expression is the compiler's.
        const unsigned limit = gen() % 4 == 0 ? 3000 : 80;
        s.append(size_t(gen() % limit), ' ');
        s += words(gen, gen() % 30, "\r\n");
    }
    s.resize(n);
    return s;
}

std::string binary(std::mt19937& gen, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(gen());
    return s;
}

std::string repeats(std::mt19937& gen, size_t n) {
    std::string unit = binary(gen, 1 + gen() % 70);
    std::string s;
    while (s.size() < n) s += gen() % 5 ? unit : binary(gen, 1 + gen() % 5);
    s.resize(n);
    return s;
}

// Input i of the corpus: its kind by i % 6, its size mostly small, every
// tenth up to 32 KB, every fiftieth up to 200 KB.
std::string corpus_input(int i) {
    std::mt19937 gen(unsigned(i) * 2654435761u + 1);
    size_t limit = i % 50 == 0 ? 200 * 1024 : i % 10 == 0 ? 32 * 1024 : 700;
    size_t n = i < 8 ? size_t(i) : size_t(gen() % (limit + 1));
    switch (i % 6) {
    case 0: return words(gen, n, "\n");
    case 1: return words(gen, n, "\r\n");
    case 2: return blank_runs(gen, n);
    case 3: return binary(gen, n);
    case 4: return repeats(gen, n);
    default: {
        std::string s = words(gen, n, "\r\n");
        for (size_t k = 0; k + 8 < s.size(); k += 1 + gen() % 400) s.replace(k, 8, binary(gen, 8));
        return s;
    }
    }
}

uint64_t fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

void put_le32(std::string& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out += char(v >> (8 * k));
}

class LzhufOracle : public ::testing::Test {
protected:
    test::KernelEnv env;
    test::TestHome home;

    std::string ours(const std::string& data) {
        home.write("plain.txt", data);
        std::string packed;
        env.run([&] {
            huf_t* h = huf_open(nullptr);
            EXPECT_EQ(huf_compress(h, "plain.txt", "pack.huf"), 0);
            huf_close(h);
        });
        return home.read("pack.huf");
    }

    // The reference's output for each input, or empty when it is not built.
    std::vector<std::string> reference(const std::vector<std::string>& inputs) {
#ifdef LZHUF_ORACLE
        std::string framed;
        for (const std::string& in : inputs) {
            put_le32(framed, uint32_t(in.size()));
            framed += in;
        }
        home.write("oracle.in", framed);
        std::string cmd = std::string(LZHUF_ORACLE) + " <oracle.in >oracle.out";
        if (std::system(cmd.c_str()) != 0) return {};
        std::string out = home.read("oracle.out");
        std::vector<std::string> packed;
        for (size_t at = 0; at + 4 <= out.size();) {
            uint32_t n = 0;
            for (int k = 0; k < 4; ++k) n |= uint32_t(uint8_t(out[at + size_t(k)])) << (8 * k);
            packed.push_back(out.substr(at + 4, n));
            at += 4 + n;
        }
        return packed.size() == inputs.size() ? packed : std::vector<std::string>{};
#else
        (void)inputs;
        return {};
#endif
    }
};

TEST_F(LzhufOracle, MatchesTheReferenceCoderOnTheWholeCorpus) {
    std::vector<std::string> inputs;
    for (int i = 0; i < CORPUS; ++i) inputs.push_back(corpus_input(i));
    std::vector<std::string> expected = reference(inputs);
    if (expected.empty()) GTEST_SKIP() << "the reference coder is not built here";
    int differ = 0;
    for (int i = 0; i < CORPUS; ++i) {
        std::string got = ours(inputs[size_t(i)]);
        if (got != expected[size_t(i)]) {
            if (++differ <= 5) {
                size_t at = 0;
                while (at < got.size() && at < expected[size_t(i)].size() && got[at] == expected[size_t(i)][at]) ++at;
                ADD_FAILURE() << "input " << i << " (" << inputs[size_t(i)].size() << " bytes, kind " << i % 6
                              << "): first difference at byte " << at << " of " << expected[size_t(i)].size();
            }
        }
    }
    EXPECT_EQ(differ, 0) << "inputs whose compressed bytes differ from the reference";
}

// The reference's output for a selection of the corpus, as its size and
// FNV-1a digest: these hold on a machine without the reference coder too.
TEST_F(LzhufOracle, PinnedReferenceOutputs) {
    struct Pinned {
        int input;
        size_t size;
        uint64_t digest;
    } const pinned[] = {
        {0, 4, 0x315446a086a23133ull},
        {97, 312, 0x82ba2b353fdd4c85ull},
        {194, 26, 0x9a31ac28bfad3221ull},
        {291, 295, 0xf0b6086a0b89e694ull},
        {388, 85, 0x3de4322d062bdabeull},
        {485, 256, 0x0099591f337d8740ull},
        {582, 278, 0xf58e1f6666d563e9ull},
        {679, 66, 0x1d3f854a7fd11362ull},
        {776, 40, 0x3307f9539cbb4acdull},
        {873, 350, 0x4ebac948ad2cc347ull},
        {970, 1364, 0xe8b639b231b26d90ull},
        {1067, 146, 0x49e04a3e4872d556ull},
        {1164, 185, 0x01d9ade99030e09aull},
        {1261, 173, 0x6955b23a69d9ab06ull},
        {1358, 7, 0xc9cda4763880df1cull},
        {1455, 492, 0x94d1fa680009fe11ull},
        {1552, 71, 0xdabca318aaf6ad19ull},
        {1649, 115, 0x02ffc06a12563589ull},
        {1746, 51, 0xcbc8bfc900a3622cull},
        {1843, 92, 0xc715ff8f138e4228ull},
        {1940, 532, 0xc12e15c990586626ull},
        {1, 5, 0x67b6529a484a2f46ull},
        {2, 7, 0x6cec7fdce5d530dfull},
        {3, 8, 0xc4a7bc5866c2cbbeull},
        {4, 9, 0x6362d8069faed275ull},
        {5, 10, 0x89f4049f9be20d4cull},
        {6, 11, 0x1bcc327d59958d3cull},
        {7, 12, 0x818f83e0d0688b83ull},
        {50, 3478, 0x1ff562cd34e94969ull},
        {1000, 8659, 0xb20c9359424bd112ull},
        {1950, 586, 0x57cf39df8203048aull},
    };
    for (const Pinned& p : pinned) {
        std::string got = ours(corpus_input(p.input));
        EXPECT_EQ(got.size(), p.size) << "input " << p.input;
        EXPECT_EQ(fnv1a(got), p.digest) << "input " << p.input;
    }
}

}  // namespace
}  // namespace tarn
