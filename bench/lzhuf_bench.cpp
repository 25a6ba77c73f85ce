// LZHUF figures: compression and decompression of mail-like text, file to
// file as the FBB forward sends it, at the size of a short mail (4 KiB), a
// long bulletin (64 KiB) and a large one (1 MiB); random data for contrast.
// Reports the compression ratio (compressed / original, length field
// included) and MB/s of uncompressed data both ways. Runs in a temporary
// home directory that is removed at the end.
//
// The text: mails one after another, each with routing lines of varying
// mailboxes and dates, a From/To header and paragraphs of English words in
// random order wrapped at 72 columns with CRLF line ends.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>

#include "benchmain.h"
#include "transfer/lzhuf.h"

namespace {

using namespace tarn;

constexpr int64_t START = 1783000000;

// Words are drawn by index, so "propagation" comes about as often as "the". A change to the list
// changes the text and with it the measured ratios.
const char* const words[] = {
    "the", "of", "and", "to", "a", "in", "is", "it", "you", "that", "he", "was", "for", "on", "are", "with",
    "as", "I", "his", "they", "be", "at", "one", "have", "this", "from", "or", "had", "by", "word", "but",
    "what", "some", "we", "can", "out", "other", "were", "all", "there", "when", "up", "use", "your", "how",
    "said", "an", "each", "she", "which", "do", "their", "time", "if", "will", "way", "about", "many",
    "then", "them", "would", "like", "so", "these", "her", "long", "make", "see", "him", "two", "has",
    "look", "more", "day", "could", "go", "come", "did", "number", "sound", "no", "most", "people", "my",
    "over", "know", "water", "than", "call", "first", "who", "may", "down", "side", "been", "now", "find",
    "antenna", "repeater", "frequency", "contest", "station", "packet", "mailbox", "digipeater", "node",
    "beacon", "band", "meter", "power", "battery", "licence", "club", "meeting", "QSO", "QSL", "73",
    "propagation", "satellite", "transceiver", "cable", "coax", "SWR", "dipole", "Yagi", "2m", "70cm",
    "HF", "VHF", "UHF", "kHz", "MHz", "weather", "net", "emergency", "forward", "bulletin", "software",
};

// Six draws replace all six characters of the template: a letter out of seven, any letter, a
// digit, then three letters.
std::string boxcall(std::mt19937& rng) {
    std::string c = "DB0AAA";
    c[0] = "DGOPFNW"[rng() % 7];
    c[1] = char('A' + rng() % 26);
    c[2] = char('0' + rng() % 10);
    for (int i = 3; i < 6; ++i) c[size_t(i)] = char('A' + rng() % 26);
    return c;
}

std::string mail(std::mt19937& rng) {
    static const char* const regions[] = {".#BAY.DEU.EU", ".#NCA.CA.USA.NOAM", ".FRPA.FRA.EU", ".#ZH.NLD.EU"};
    std::string s;
    int hops = 1 + int(rng() % 6);
    for (int h = 0; h < hops; ++h) {
        char line[120];
        // The longest line has 67 characters (17 for the region, 11 for the word), so the buffer
        // holds it with its CRLF; a longer word list entry counts against this room. Days run from
        // 10 to 27 and so exist in any month.
        std::snprintf(line, sizeof line, "R:2611%02u/%02u%02uz @:%s%s [%s] BBS LT:0%02u\r\n", unsigned(10 + rng() % 18),
                      unsigned(rng() % 24), unsigned(rng() % 60), boxcall(rng).c_str(), regions[rng() % 4],
                      words[rng() % std::size(words)], unsigned(rng() % 99));
        s += line;
    }
    s += "\r\nFrom: " + boxcall(rng) + " @ " + boxcall(rng) + regions[rng() % 4] + "\r\nTo  : ALL @ WW\r\n\r\n";
    int paragraphs = 1 + int(rng() % 5);
    for (int p = 0; p < paragraphs; ++p) {
        std::string line;
        // Words so far in the current sentence; 0 makes the next word start with a capital.
        int sentence = 0;
        for (int w = 0, n = 20 + int(rng() % 80); w < n; ++w) {
            std::string word = words[rng() % std::size(words)];
            if (sentence == 0) word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
            // The limit is drawn anew for each word, between 6 and 15, so a sentence ends at its
            // 7th word at the earliest and at its 16th at the latest. The last word of a paragraph
            // ends it in any case.
            if (++sentence > 6 + int(rng() % 10) || w + 1 == n) {
                word += '.';
                sentence = 0;
            }
            // The full stop is already part of the word, and the 1 is the joining space: 66
            // characters plus a word of 5 make 72 and stay, 67 plus 5 wrap.
            if (line.size() + word.size() + 1 > 72) {
                s += line + "\r\n";
                line.clear();
            }
            line += line.empty() ? word : " " + word;
        }
        // The rest is never empty, since every pass of the loop adds its word after a possible
        // wrap.
        s += line + "\r\n\r\n";
    }
    s += "73 de " + boxcall(rng) + "\r\n";
    return s;
}

std::string mail_text(size_t size) {
    // Seeded by the size, so both benchmarks work on the same text at a given size, and repeated
    // calls by the library do too.
    std::mt19937 rng{unsigned(size)};
    std::string s;
    while (s.size() < size) s += mail(rng);
    // Cuts the last mail wherever the size falls; the file must have exactly the size that
    // report() divides by.
    s.resize(size);
    return s;
}

std::string random_data(size_t size) {
    std::mt19937 rng(4711);
    std::string s(size, '\0');
    // Keeps the low byte of each draw, so all 256 values occur and there are no repeated phrases
    // to shorten.
    for (char& c : s) c = char(rng());
    return s;
}

// A file that cannot be examined counts as 0 bytes, which makes the size check after decompression
// fail.
long filesize_of(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? long(st.st_size) : 0;
}

bool write_file(const char* name, const std::string& data) {
    FILE* f = std::fopen(name, "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // The close comes first in the expression so that it also happens after a short write;
    // buffered data may fail to reach the file only here.
    return std::fclose(f) == 0 && ok;
}

enum : int { TEXT = 0, RANDOM = 1 };

// The plain file of a run: arguments (size, kind).
void prepare(const benchmark::State& state) {
    size_t size = size_t(state.range(0));
    // The relative name lands in the scratch home that main holds. Callers do this before their
    // loop, so making the text is not timed.
    write_file("plain.txt", state.range(1) == TEXT ? mail_text(size) : random_data(size));
}

void report(benchmark::State& state) {
    // Both directions count the plain size, not the packed one, which makes their rates
    // comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    // Below 1 the data shrank: 2048 packed bytes for 4096 plain ones give 0.5.
    state.counters["ratio"] = double(filesize_of("pack.huf")) / double(state.range(0));
    state.SetLabel(state.range(1) == TEXT ? "mail text" : "random");
}

void BM_Compress(benchmark::State& state) {
    prepare(state);
    for (auto _ : state) {
        // A new handle for each pass, so opening and closing it are part of the measured time.
        huf_t* h = huf_open(nullptr);
        int rc = huf_compress(h, "plain.txt", "pack.huf");
        huf_close(h);
        if (rc != 0) state.SkipWithError("compression failed");
    }
    report(state);
}

void BM_Decompress(benchmark::State& state) {
    prepare(state);
    huf_t* h = huf_open(nullptr);
    // Packs its own input, untimed, so that it also works when a filter leaves out BM_Compress.
    int rc = huf_compress(h, "plain.txt", "pack.huf");
    huf_close(h);
    if (rc != 0) state.SkipWithError("compression failed");
    for (auto _ : state) {
        h = huf_open(nullptr);
        rc = huf_decompress(h, "pack.huf", "out.txt", 0);
        huf_close(h);
        if (rc != 0) state.SkipWithError("decompression failed");
    }
    // Compares the length of the output that the last pass left, not its content.
    if (filesize_of("out.txt") != state.range(0)) state.SkipWithError("decompressed size differs");
    report(state);
}

void sizes(benchmark::internal::Benchmark* b) {
    // The order of the pair is fixed: size is read as range(0), kind as range(1).
    for (long size : {4096L, 65536L, 1048576L}) b->Args({size, TEXT});
    // Random data has the size of the middle text, so those two rows can be compared directly.
    b->Args({65536, RANDOM});
}

BENCHMARK(BM_Compress)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decompress)->Apply(sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Must live until the runs are over, as the benchmarks' file names are relative to its
    // directory.
    bench::ScratchHome home(START);
    if (!home.ok()) return 1;
    bench::run_registered(argc, argv);
    return 0;
}
