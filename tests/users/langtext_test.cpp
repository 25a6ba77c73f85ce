#include "users/langtext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/ticks.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "platform/embedded.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

// Reads every text of a language file held in memory.
std::vector<std::string> texts_of(const std::string& content) {
    std::vector<std::string> texts;
    // The const_cast is harmless because the stream is opened for reading only.
    FILE* f = fmemopen(const_cast<char*>(content.data()), content.size(), "rb");
    // msg_nexttext returns the length with the closing NUL counted. An empty text therefore gives
    // 1 and the loop goes on; only 0 ends it. The NUL is taken off again when the string is built.
    char buf[512];
    while (int len = msg_nexttext(f, buf, sizeof buf)) texts.emplace_back(buf, size_t(len - 1));
    std::fclose(f);
    return texts;
}

// The single text a one-text file yields.
std::string one_text(const std::string& content) {
    std::vector<std::string> texts = texts_of(content);
    // The marker keeps "no text found" apart from a text that is empty, which is a valid result.
    return texts.empty() ? "<none>" : texts[0];
}

// The literals are escaped twice, once for C++ and once for the language file: \\q here is \q in
// the file, and the reader drops the backslash of an escape it does not know. A tab ends a text as
// other control characters do, but ESC passes so that colour sequences survive. An escaped
// backslash before a quote leaves that quote free to close the text.
TEST(LangFile, TextSyntaxAndEscapes) {
    struct Case {
        const char* line;
        std::string text;
    } cases[] = {
        {"\"Hello \\\"you\\\"\\n\"\n", "Hello \"you\"\n"},
        {"\"bell\\a cr\\r lf\\n\"\n", "bell\a cr\r lf\n"},
        {"\"back\\\\slash\"\n", "back\\slash"},
        {"\"ends in a backslash\\\\\" trailing words\n", "ends in a backslash\\"},
        {"\"unknown \\q escape\"\n", "unknown q escape"},
        {"\"colour \x1b[31mred\x1b[0m\"\n", "colour \x1b[31mred\x1b[0m"},
        {"\"tab\tends it\"\n", "tab"},
        {"\"no closing quote\n", "no closing quote"},
        {"\"no line end at all", "no line end at all"},
        {"\"CR LF file\"\r\n", "CR LF file"},
        {"\"CR LF without quote\r\n", "CR LF without quote"},
        {"\"\"\n", ""},
        {"\"high bytes \xe4\xf6\xfc\xff kept\"\n", "high bytes \xe4\xf6\xfc\xff kept"},
        {"\"backslash at line end \\\n", "backslash at line end "},
    };
    for (const Case& c : cases) EXPECT_EQ(one_text(c.line), c.text) << c.line;
}

// The first case passes its length, 8, because a string built from the bare literal would stop at
// the NUL and the reader would not meet the bytes behind it.
TEST(LangFile, DamagedLines) {
    // A NUL byte ends a text like any control character.
    EXPECT_EQ(one_text(std::string("\"ab\0cd\"\n", 8)), "ab");
    // An overlong line gives 197 characters; the rest of the line, quote and
    // all, never becomes a text of its own.
    std::string longline = "\"" + std::string(MSG_LINEMAX - 1, 'x') + "\"phantom\"\n\"next\"\n";
    // The line is one quote and MSG_LINEMAX - 1 letters, followed by a piece that itself opens
    // with a quote. A reader that took this piece for a new line would return three texts instead
    // of two.
    std::vector<std::string> texts = texts_of(longline);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], std::string(MSG_LINEMAX - 1, 'x'));
    EXPECT_EQ(texts[1], "next");
    // Comments, blank lines and binary rubbish between texts are skipped.
    std::string mixed = "desc\n; comment\n\n\x01\x02\xff\xfe\n \"indented is a comment\"\n\"one\"\nx\"two\"\n\"two\"\n";
    // The opening quote must stand in the first column. The indented line and x"two" are passed
    // over, so "two" appears once, from the last line.
    EXPECT_EQ(texts_of(mixed), (std::vector<std::string>{"one", "two"}));
    // A text longer than the room is cut, never written past it.
    char small[5];
    std::string t = "\"abcdefgh\"\n";
    FILE* f = fmemopen(t.data(), t.size(), "rb");
    // A room of 5 holds four characters and the NUL, and the result counts both.
    EXPECT_EQ(msg_nexttext(f, small, sizeof small), 5);
    EXPECT_STREQ(small, "abcd");
    std::fclose(f);
}

// A signature has one letter for each argument printf would fetch, not for each conversion. %*d
// gives "dd" because the width is an int argument of its own, %% fetches nothing, and %c, %x and
// %hd count as d since they arrive as int. Forms that are not accepted, such as %n, positions like
// %1$s, or a lone % at the end, give a question mark, which matches no argument list.
TEST(LangFile, FormatSignature) {
    struct Case {
        const char* text;
        const char* sig;
    } cases[] = {
        {"plain", ""},       {"%s and %d", "sd"},  {"%-20s|%3d|%u|%x|%c", "sdddd"},
        {"100%% sure", ""},  {"%ld %lu", "ll"},    {"%lld %zu", "Lz"},
        {"%*d", "dd"},       {"%.*s", "ds"},       {"%5.2f", "f"},
        {"%n", "?"},         {"%1$s", "?"},        {"at the end %", "?"},
        {"%lc %ls", "??"},   {"%p", "p"},          {"%hd", "d"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_signature(c.text), c.sig) << c.text;

    // format_fit returns how many leading bytes of a text can be used with the expected arguments.
    // Using fewer arguments is fine, so "fewer: %d" keeps its full 9 bytes against "ds". At the
    // first conversion that does not match, the count stops just before it: "to %s and %d" against
    // "s" keeps "to %s and ", 10 bytes.
    struct Fit {
        const char* text;
        const char* expected;
        size_t fit;
    } fits[] = {
        {"%d lines to %s", "ds", 14}, {"fewer: %d", "ds", 9},   {"no conversions", "sd", 14},
        {"%s lines %d", "ds", 0},     {"to %s and %d", "s", 10}, {"%ld", "d", 0},
        {"%s%s", "s", 2},             {"%n", "d", 0},           {"50%% %s", "s", 7},
    };
    for (const Fit& c : fits) EXPECT_EQ(format_fit(c.text, c.expected), c.fit) << c.text;
}

// The texts shipped in the program: all 190 in both languages, each with the
// conversions of its documented argument list.
TEST(LangFile, ShippedTextsMatchTheirArguments) {
    std::map<std::string, std::vector<std::string>> files;
    for (const char* name : {"msg/messages.gb", "msg/messages.dl"}) {
        const platform::EmbeddedFile* file = platform::embedded_file(name);
        ASSERT_NE(file, nullptr) << name;
        // The embedded data carries a zero byte just past its size, so it can also be read as a C
        // string.
        EXPECT_EQ(file->data[file->size], 0);
        files[name] = texts_of(std::string(reinterpret_cast<const char*>(file->data), file->size));
        // This must be fatal: the loop below indexes both lists up to MSG_TEXTS.
        ASSERT_EQ(files[name].size(), size_t(MSG_TEXTS)) << name;
    }
    const auto& gb = files["msg/messages.gb"];
    const auto& dl = files["msg/messages.dl"];
    for (int n = 0; n < MSG_TEXTS; ++n) {
        // Equality is stricter than what loading demands: a shipped text has to use its whole
        // argument list, while format_fit would also accept one that uses less.
        EXPECT_EQ(format_signature(gb[n].c_str()), msg_arguments[n]) << "GB text " << n << ": " << gb[n];
        EXPECT_EQ(format_signature(dl[n].c_str()), msg_arguments[n]) << "DL text " << n << ": " << dl[n];
        EXPECT_EQ(gb[n].empty(), dl[n].empty()) << "text " << n << " is reserved in one language only";
        EXPECT_LT(gb[n].size(), 120u) << n;
        EXPECT_LT(dl[n].size(), 120u) << n;
    }
}

// docs/formats/messages.md documents the same argument list as the code.
TEST(LangFile, DocumentedArgumentsMatch) {
    // The path starts from this source file as the compiler was given it, so the test needs the
    // source tree at run time, and a relative path depends on the working directory.
    std::filesystem::path doc = std::filesystem::path(__FILE__).parent_path() / "../../docs/formats/messages.md";
    std::ifstream in(doc);
    ASSERT_TRUE(in) << doc;
    std::set<int> seen;
    std::string line;
    while (std::getline(in, line)) {
        int n;
        char rest[16];
        // Only table rows that begin with a number give two fields; headings, rulers and prose are
        // skipped. The second field merely proves that something follows the bar, and its width of
        // 15 leaves room for the NUL.
        if (std::sscanf(line.c_str(), "| %d |%15s", &n, rest) != 2) continue;
        // The arguments stand between the second and third bar. In "| 1 | %s | x |" these are at 4
        // and 9, which cuts out " %s "; the blanks do not change the signature.
        size_t a = line.find('|', 1), b = line.find('|', a + 1);
        ASSERT_NE(b, std::string::npos) << line;
        std::string args = line.substr(a + 1, b - a - 1);
        // The range is checked before n is used as an index into msg_arguments.
        ASSERT_TRUE(n >= 0 && n < MSG_TEXTS) << line;
        EXPECT_TRUE(seen.insert(n).second) << "text " << n << " documented twice";
        EXPECT_EQ(format_signature(args.c_str()), msg_arguments[n]) << line;
    }
    // Numbers in the set are in range and distinct, so the right count proves that none is left
    // out.
    EXPECT_EQ(seen.size(), size_t(MSG_TEXTS));
}

// users/msgtexts.h names every text that is not reserved, once, with the
// start of the text's comment in the shipped messages.gb: a name that moved
// to another number, or a text that moved under its name, fails here.
TEST(LangFile, NamesMatchTheShippedComments) {
    const platform::EmbeddedFile* file = platform::embedded_file("msg/messages.gb");
    ASSERT_NE(file, nullptr);
    std::istringstream gb(std::string(reinterpret_cast<const char*>(file->data), file->size));
    const std::regex comment(R"(; (\d+) (\([^)]*\): .*))");
    std::map<int, std::string> comments;
    std::set<int> reserved;
    for (std::string line; std::getline(gb, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, comment)) continue;
        const int n = std::stoi(m[1]);
        comments[n] = m[2];
        if (m[2].str().find("reserved") != std::string::npos) reserved.insert(n);
    }
    ASSERT_EQ(comments.size(), size_t(MSG_TEXTS));

    std::filesystem::path header = std::filesystem::path(__FILE__).parent_path() / "../../src/users/msgtexts.h";
    std::ifstream in(header);
    ASSERT_TRUE(in) << header;
    const std::regex entry(R"(\s*MS_(\w+) = (\d+),\s*// (\([^)]*\)) (.*))");
    std::set<int> named;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, entry)) continue;
        const int n = std::stoi(m[2]);
        ASSERT_TRUE(comments.count(n)) << line;
        EXPECT_TRUE(named.insert(n).second) << "text " << n << " named twice";
        EXPECT_FALSE(reserved.count(n)) << "MS_" << m[1] << " names the reserved text " << n;
        const std::string start = m[3].str() + ": " + m[4].str();
        EXPECT_EQ(comments[n].compare(0, start.size(), start), 0) << "MS_" << m[1] << " = " << n << "\n  "
                                                                  << comments[n];
    }
    EXPECT_EQ(named.size() + reserved.size(), size_t(MSG_TEXTS));
}

// --- the language table ----------------------------------------------------

class LangText : public ::testing::Test {
protected:
    void SetUp() override {
        platform::use_clock(&clock);  // replaces the kernel environment's clock
        ticks_reset();
        boxparams.tracelevel = 0;
        std::filesystem::create_directories(home.path() + "/trace");
        std::filesystem::create_directories(home.path() + "/msg");
        // Languages left by an earlier test in the same process would otherwise still be offered
        // here.
        msg_reset();
    }
    void TearDown() override { msg_reset(); }

    // A language file whose text n reads "<tag> n", count texts in all.
    void language(const std::string& code, const std::string& tag, int count = MSG_TEXTS,
                  const std::string& description = "") {
        // The first line of a language file is its description, so text 0 starts on the second
        // line. Each text names its tag and number, which lets a test see both which language
        // answered and which text was picked.
        std::string content = (description.empty() ? tag : description) + "\n";
        for (int n = 0; n < count; ++n) content += "\"" + tag + " " + std::to_string(n) + "\"\n";
        home.write("msg/messages." + code, content);
    }
    std::string log() const { return home.read("trace/syslog_r.trn") + home.read("trace/syslog.trn"); }
    // The search covers everything logged since the test began. A hit may come from an earlier
    // step, so steps that need telling apart must log different words.
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

    // Text n for a user of the given language, with a cache of its own.
    std::string text(const char* speech, int n) {
        // Index -1 with generation 0 holds no valid cache, so the language is looked up by its
        // code. The result is copied into a string, which stays good when the language is unloaded
        // later.
        int16_t index = -1, generation = 0;
        return ms_lookup(n, speech, index, generation);
    }

    std::set<std::string> codes() const {
        // A set is used because the order in which a directory scan meets the files is not fixed.
        std::set<std::string> result;
        for (int i = 0; const language_t* l = msg_language(i); ++i) result.insert(l->code);
        return result;
    }
    const language_t* find(const char* code) const {
        // The result is null when the code is not in the table. Fetch the entry again after
        // msg_dealloc(1), which rebuilds the table.
        for (int i = 0; const language_t* l = msg_language(i); ++i)
            if (std::strcmp(l->code, code) == 0) return l;
        return nullptr;
    }

    test::TestHome home;
    test::KernelEnv kernel;
    platform::ManualClock clock;
};

TEST_F(LangText, MissingSpeechTrnGetsTheAmateurOrCbTable) {
    for (int cb : {0, 1}) {
        // An existing speech.trn is kept, so without this the second pass would still read the
        // amateur table of the first.
        std::filesystem::remove(home.path() + "/speech.trn");
        boxparams.callformat = int16_t(cb);
        msg_search();
        std::string content = home.read("speech.trn");
        std::istringstream lines(content);
        std::string first, line;
        int count = 0;
        while (std::getline(lines, line)) {
            // getline takes off the line feed only, so the carriage return must still be there.
            EXPECT_EQ(line.back(), '\r');
            if (count++ == 0) first = line;
        }
        EXPECT_EQ(count, 24);
        EXPECT_EQ(first, cb ? "GB AUS UK ENG SCO USA\r" : "GB A EI G K M N VE VK W\r");
        EXPECT_NE(content.find("\r\nDLA\r\n"), std::string::npos);
        EXPECT_TRUE(logged(cb ? "speech.trn (cb) created" : "speech.trn (ham) created"));
    }
    EXPECT_NE(home.read("speech.trn").find("\r\nOM\r\n"), std::string::npos);  // CB: OM alone
}

// The extension gives the code, put in upper case and cut to three characters: "english" becomes
// ENG and "Fr" becomes FR. A backup file, an extension that begins with a digit, a name without
// extension and other file names are left out.
TEST_F(LangText, DirectoryScanTakesOnlyLanguageFiles) {
    language("gb", "en", MSG_TEXTS, "English texts");
    language("dl", "de");
    language("english", "long");
    home.write("msg/messages.bak", "backup\n");
    home.write("msg/messages.1x", "digit\n");
    home.write("msg/messages", "no extension\n");
    home.write("msg/help.gb", "help text\n");
    home.write("msg/MESSAGES.Fr", "\n\"upper-case name\"\n");
    msg_search();
    EXPECT_EQ(codes(), (std::set<std::string>{"GB", "DL", "ENG", "FR"}));
    // Description and prefixes are kept in upper case with a leading blank. The code that stands
    // in for an empty description, as with FR, has none.
    EXPECT_STREQ(find("GB")->description, " ENGLISH TEXTS");
    EXPECT_STREQ(find("GB")->prefixes, " A EI G K M N VE VK W");
    EXPECT_STREQ(find("FR")->description, "FR");  // empty first line
    EXPECT_STREQ(find("ENG")->prefixes, " NONE");
    EXPECT_EQ(find("GB")->texts, nullptr);         // loaded on first use only
    EXPECT_TRUE(logged("ENG not defined in speech.trn"));
    // Argument 0 asks for the number of languages found, 1 for the room in the table.
    EXPECT_EQ(msg_count(0), 4);
    EXPECT_EQ(msg_count(1), MSG_MAXLANG);
    // messages.english is cut to messages.eng, which does not exist: the
    // language is offered but has no texts, its users read GB.
    EXPECT_EQ(text("ENG", 5), "en 5");
}

// The 45 files, L10 to L54, are more than the table holds. Which of them get in depends on the
// directory order, so only the count and the log are checked.
TEST_F(LangText, FortiethLanguageEndsTheScan) {
    for (int i = 0; i < 45; ++i) language("l" + std::to_string(10 + i), "x", 1);
    msg_search();
    EXPECT_EQ(msg_count(0), MSG_MAXLANG);
    EXPECT_TRUE(logged("too many languages"));
}

TEST_F(LangText, SpeechTrnLines) {
    // The first word is the code, cut to three characters and freed of quotes; the rest up to a
    // semicolon is the prefix list. The long DL line keeps the code, a blank and 76 letters, 79
    // characters in all. Lines after the faulty empty one must still be read, which BA, LON, NL
    // and DX show.
    std::string speech = "; a comment line\r\n"
                         "DL " + std::string(100, 'D') + "\r\n"
                         "gb g m ; english for G and M\r\n"
                         "\r\n"
                         "\"BA\" y (dl) dc\r\n"
                         "LONGCODE x1 x2\r\n"
                         "NL\r\n"
                         "DX dx\r\n";
    home.write("speech.trn", speech);
    // Only languages that have a file enter the table. One text each is enough, since no text is
    // looked up here.
    for (const char* code : {"gb", "ba", "lon", "nl", "dl", "dx"}) language(code, code, 1);
    msg_search();
    EXPECT_STREQ(find("GB")->prefixes, " G M");
    EXPECT_STREQ(find("BA")->prefixes, " Y (DL) DC");
    EXPECT_STREQ(find("LON")->prefixes, " X1 X2");
    EXPECT_STREQ(find("NL")->prefixes, " NONE");
    // 79 characters of the long line are kept; its rest is no line of its own.
    EXPECT_EQ(std::string(find("DL")->prefixes), " " + std::string(79 - 3, 'D'));
    EXPECT_STREQ(find("DX")->prefixes, " DX");
    // The empty line is the third line that is not a comment (the rest of
    // the long line does not count as a line).
    EXPECT_TRUE(logged("speech.trn has corrupt format, line 3"));
}

TEST_F(LangText, LinesBeyondTheFortiethAreIgnored) {
    std::string speech;
    // The lines run from "C10 P0" to "C50 P40". C49 is the fortieth and keeps its prefix; C50 is
    // the forty-first and ends up with NONE.
    for (int i = 0; i < 41; ++i) speech += "C" + std::to_string(10 + i) + " P" + std::to_string(i) + "\r\n";
    home.write("speech.trn", speech);
    language("c49", "x", 1);
    language("c50", "y", 1);
    msg_search();
    EXPECT_STREQ(find("C49")->prefixes, " P39");
    EXPECT_STREQ(find("C50")->prefixes, " NONE");
}

TEST_F(LangText, LanguageByCallSignPrefix) {
    const char* all[] = {"gb", "ct", "dl", "ea", "ff", "ha", "hrv", "i", "ja", "lx", "nl", "ok",
                         "om", "pl", "rus", "s5", "ta", "trk", "bad", "bay", "bw", "kl", "pf", "dla"};
    for (const char* code : all) language(code, code, 1);
    struct Case {
        const char* call;
        const char* code;
    } cases[] = {
        {"DD0AB", "DL"},  {"DK1XY", "DL"}, {"OE3ABC", "DL"}, {"dk1xy", "DL"}, {"9A1AA", "HRV"},
        {"G4ABC", "GB"},  {"3A2XY", "FF"}, {"VE2ABC", "FF"}, {"VE3ABC", "GB"}, {"IN3ABC", "DL"},
        {"I1ABC", "I"},   {"ZZ9ZZ", "??"}, {"DE1AB", "??"},  {"DL", "DL"},     {"BAY", "BAY"},
        {"DLA", "DLA"},   {"", "??"},      {"TRK", "TRK"},   {"7K1ABC", "JA"}, {"R2ABC", "RUS"},
    };
    for (const Case& c : cases) EXPECT_STREQ(msg_callspeech(c.call), c.code) << c.call;
    // Case does not matter here, unlike in ms_lookup, which takes codes exactly as written.
    EXPECT_EQ(msg_isspeech("hrv"), 1);
    EXPECT_EQ(msg_isspeech("XX"), 0);
    EXPECT_EQ(msg_isspeech(""), 0);
}

TEST_F(LangText, UnknownLanguageReadsGbThenDl) {
    language("gb", "en");
    language("dl", "de");
    language("ff", "fr");
    EXPECT_EQ(text("FF", 7), "fr 7");
    EXPECT_EQ(text("XX", 7), "en 7");
    EXPECT_EQ(text("", 189), "en 189");
    EXPECT_EQ(text("ff", 7), "en 7");  // codes are exact
    std::filesystem::remove(home.path() + "/msg/messages.gb");
    // The GB texts are still in memory. Without the rebuild the lookup would go on answering from
    // them although the file is gone.
    msg_dealloc(1);
    EXPECT_EQ(text("XX", 7), "de 7");
    // A speech field without its NUL is read up to its third character.
    char field[3] = {'F', 'F', 'Z'};
    // FFZ is no known code and GB is gone, so German answers. Had only two characters been
    // compared, the result would be "fr 1".
    EXPECT_EQ(text(field, 1), "de 1");
}

// A file of 150 texts fills numbers 0 to 149, so 190 - 150 = 40 are reported missing. Each missing
// one reads "_", which differs from the empty string given for a number out of range.
TEST_F(LangText, ShortFileGetsUnderscores) {
    language("gb", "en", 150);
    EXPECT_EQ(text("GB", 149), "en 149");
    EXPECT_EQ(text("GB", 150), "_");
    EXPECT_EQ(text("GB", 189), "_");
    EXPECT_TRUE(logged("GB: 40 lines missing"));

    home.write("msg/messages.gb", "only a description\n");
    msg_dealloc(1);
    EXPECT_EQ(text("GB", 0), "_");
    EXPECT_TRUE(logged("GB: 190 lines missing"));
}

// Texts serve as printf formats, so a conversion without a matching argument must not get through.
// Text 1 has one string argument and is cut before its second %s. Text 7 fails at its first
// conversion, so nothing of it is left.
TEST_F(LangText, TextsThatDoNotFitTheirArgumentsAreCut) {
    std::string content = "test\n";
    for (int n = 0; n < MSG_TEXTS; ++n) {
        if (n == 0) content += "\"100%% safe\"\n";                 // no arguments, a percent sign
        else if (n == 1) content += "\"to %s, then %s\"\n";       // one string, asks for two
        else if (n == 7) content += "\"%s lines to %d\"\n";       // arguments swapped
        else if (n == 69) content += "\"level %d\"\n";            // fewer arguments are fine
        else content += "\"t\"\n";
    }
    home.write("msg/messages.gb", content);
    // The doubled percent sign stays, because the lookup returns the format and not the printed
    // text.
    EXPECT_EQ(text("GB", 0), "100%% safe");
    EXPECT_EQ(text("GB", 1), "to %s, then ");
    EXPECT_EQ(text("GB", 7), "");
    EXPECT_EQ(text("GB", 69), "level %d");
    EXPECT_TRUE(logged("GB: text 1 cut"));
    EXPECT_TRUE(logged("GB: text 7 cut"));
}

// MS_FILELANG asks for a language code instead of a text. A code in parentheses among the prefixes
// names another language for this purpose, so BAY gives DL while its texts remain its own; BW has
// no such entry and gives itself.
TEST_F(LangText, FileLanguageCode) {
    home.write("speech.trn", "GB G\r\nBAY DB (DL)\r\nBW DC\r\n");
    language("gb", "en");
    language("bay", "bay");
    language("bw", "bw");
    EXPECT_EQ(text("BAY", MS_FILELANG), "DL");
    EXPECT_EQ(text("BAY", 3), "bay 3");
    EXPECT_EQ(text("BW", MS_FILELANG), "BW");
    EXPECT_EQ(text("XX", MS_FILELANG), "XX");  // the user's own code, texts of GB
    EXPECT_EQ(text("GB", -1), "");
    EXPECT_EQ(text("GB", MSG_TEXTS), "");
}

// The test kernel counts the abort and lets the call return. The result must then be an empty
// string and not null, since the helper builds a std::string from it.
TEST_F(LangText, NoLanguageAtAll) {
    EXPECT_EQ(text("GB", 3), "");
    EXPECT_EQ(kernel.aborts(), 1);
    EXPECT_TRUE(logged("no msg file ('msg/messages.gb' must exist)"));
}

TEST_F(LangText, CacheAndGeneration) {
    language("gb", "en");
    language("dl", "de");
    int16_t index = -1, generation = 0;
    EXPECT_STREQ(ms_lookup(3, "DL", index, generation), "de 3");
    // These copies play the cache of a second task, which still points to DL after the first has
    // moved on to GB.
    int16_t dlindex = index, dlgen = generation;
    EXPECT_EQ(uint16_t(generation), msg_generation());
    const language_t* dl = msg_language(index);
    ASSERT_NE(dl, nullptr);
    EXPECT_STREQ(dl->code, "DL");

    // While the generation holds, the cached index is used as it is: the
    // user's code is not looked at again.
    EXPECT_STREQ(ms_lookup(3, "GB", index, generation), "de 3");
    generation = 0;  // what ALTER SPEECH does
    EXPECT_STREQ(ms_lookup(3, "GB", index, generation), "en 3");

    // Unused for more than 3276 ticks: unloaded at the next check, with a new
    // generation; used within that time: kept.
    uint16_t before = msg_generation();
    // The times add up from the first lookups: GB is used again at 100 s and the check comes at
    // 181 s. The limit of 3276 ticks lies between the 181 s that unload DL here and the 179 s that
    // it survives below.
    clock.advance_ms(100000);
    EXPECT_STREQ(ms_lookup(4, "GB", index, generation), "en 4");
    clock.advance_ms(81000);  // DL unused for 181 s, GB for 81 s
    msg_dealloc(0);
    EXPECT_EQ(find("DL")->texts, nullptr);
    EXPECT_NE(find("GB")->texts, nullptr);
    EXPECT_TRUE(logged("DL remove"));
    EXPECT_FALSE(logged("GB remove"));
    EXPECT_EQ(msg_generation(), uint16_t(before + 1));

    // A task that cached DL before sees the new generation, finds its
    // language again and reloads it.
    EXPECT_STREQ(ms_lookup(5, "DL", dlindex, dlgen), "de 5");
    EXPECT_EQ(uint16_t(dlgen), msg_generation());
    EXPECT_NE(find("DL")->texts, nullptr);
    // DL was used again by the reload just above, so its idle time counts from there and not from
    // its first use.
    clock.advance_ms(179000);
    msg_dealloc(0);
    EXPECT_NE(find("DL")->texts, nullptr);
}

TEST_F(LangText, ReloadRebuildsTheTable) {
    language("gb", "en");
    EXPECT_EQ(text("GB", 1), "en 1");
    int blocks = t_used();  // speech table, language table, GB's pointers and texts
    uint16_t before = msg_generation();
    language("gb", "new");
    language("ff", "fr");
    msg_dealloc(1);
    EXPECT_NE(msg_generation(), before);
    EXPECT_EQ(codes(), (std::set<std::string>{"GB", "FF"}));
    // The rebuild only scans the directory; texts are read again at the first lookup.
    EXPECT_EQ(find("GB")->texts, nullptr);
    EXPECT_TRUE(logged("new messages"));
    EXPECT_EQ(text("GB", 1), "new 1");
    EXPECT_EQ(text("FF", 1), "fr 1");
    // A loaded language holds two blocks, its pointers and its texts. The old ones of GB were
    // freed and replaced, so only the two of FF are added.
    EXPECT_EQ(t_used(), blocks + 2);
    clock.advance_ms(200000);
    msg_dealloc(0);
    // Both languages have been idle for 200 s and give back four blocks, which leaves the speech
    // table and the language table.
    EXPECT_EQ(t_used(), blocks - 2);
    msg_reset();
    // The reset frees these two tables as well, so none of the four blocks counted at the start is
    // left.
    EXPECT_EQ(t_used(), blocks - 4);
}

TEST_F(LangText, TaskReadsItsUsersLanguage) {
    language("gb", "en");
    language("dl", "de");
    std::vector<std::string> got;
    kernel.run([&] {
        test::spawn(
            [&] {
                taskstate_t* s = curstate();
                // A failed ASSERT only leaves this lambda; the test itself runs on to the
                // comparison at the end.
                ASSERT_NE(s, nullptr);
                std::strcpy(s->user.speech, "DL");
                got.push_back(ms(3));
                EXPECT_EQ(uint16_t(s->langgen), msg_generation());
                std::strcpy(s->user.speech, "GB");
                got.push_back(ms(3));  // the cached language holds
                // This drops the language cached by the current task, so the next ms looks at the
                // user's code again.
                msg_invalidate();
                got.push_back(ms(3));
            },
            "user", TF_MAILBOX);
        // The expected list has this text last, so the spawned task must have run through its body
        // by now. Without a user to ask, ms reads GB.
        got.push_back(ms(4));  // a task without mailbox state
    });
    EXPECT_EQ(got, (std::vector<std::string>{"de 3", "de 3", "en 3", "en 4"}));
}

TEST_F(LangText, VanishedFileFallsBackToGb) {
    language("gb", "en");
    language("ff", "fr");
    // The scan must come before the file is removed, otherwise FF would not be in the table and
    // the failed load would not be reached.
    msg_search();
    std::filesystem::remove(home.path() + "/msg/messages.ff");
    EXPECT_EQ(text("FF", 2), "en 2");
    EXPECT_TRUE(logged("FF: 0 lines"));
    // Loading an unknown code falls back as well: the result is the index of GB, not an error
    // value.
    EXPECT_EQ(msg_load("XX"), msg_speechidx("GB"));
}

TEST_F(LangText, LanguageList) {
    home.write("speech.trn", "GB G M\r\n");
    language("gb", "en", 1, "English");
    msg_search();
    // The two blanks before ENGLISH are the one after the colon and the one the description begins
    // with. The prefixes bring the blank after the parenthesis in the same way.
    EXPECT_EQ(msg_list(), " GB:  ENGLISH ( G M )\n");
}

TEST_F(LangText, InstallWritesMissingShippedFiles) {
    // The directory goes too, so msg_install has to create it before it can write. Its result is
    // the number of files written: 2 here, 0 when both exist, 1 when only the English one is
    // missing.
    std::filesystem::remove_all(home.path() + "/msg");
    EXPECT_EQ(msg_install(), 2);
    for (const char* name : {"msg/messages.gb", "msg/messages.dl"}) {
        const platform::EmbeddedFile* file = platform::embedded_file(name);
        EXPECT_EQ(home.read(name), std::string(reinterpret_cast<const char*>(file->data), file->size));
    }
    EXPECT_FALSE(home.exists("msg/messages.gb.$$$"));
    // An existing file is the sysop's: it stays.
    home.write("msg/messages.gb", "Mine\n");
    EXPECT_EQ(msg_install(), 0);
    EXPECT_EQ(home.read("msg/messages.gb"), "Mine\n");

    // The installed files give a working mailbox in both languages.
    std::filesystem::remove(home.path() + "/msg/messages.gb");
    EXPECT_EQ(msg_install(), 1);
    EXPECT_EQ(text("GB", 4), "Title: ");
    EXPECT_EQ(text("DL", 4), "Titel: ");
    EXPECT_EQ(text("DL", 11), "");
    EXPECT_STREQ(find("DL")->description, " DEUTSCH");
    // Missing lines are reported when a language is loaded, so this check has to follow the
    // lookups in both languages.
    EXPECT_FALSE(logged("lines missing"));
    EXPECT_FALSE(logged("conversions do not fit"));
}

}  // namespace
}  // namespace tarn
