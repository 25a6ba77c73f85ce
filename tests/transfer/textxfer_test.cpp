// The text kind: the limits of the sender (start and tail of a file), the
// end markers of a reception, and the names announced for long file names.
#include "transfer/textxfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/fileutil.h"
#include "transfer/xfertest.h"

namespace tarn {
namespace {

// Lines of 50 characters: "line NNN" padded with dots, a line feed each.
std::string numbered_lines(int n) {
    std::string s;
    for (int i = 0; i < n; i++) {
        std::string l = "line " + std::to_string(i);
        // The dots fill each line to 49 characters, and the line feed makes 50, so line n starts
        // at offset 50 * n. The limit tests rely on this arithmetic.
        l.resize(49, '.');
        s += l + "\n";
    }
    return s;
}

class TextTransfer : public test::TransferTest {
protected:
    // Sends name with a fresh textxfer and an empty script, so the station never interrupts. A
    // positive limit counts from the start of the file, a negative one from its end, and 0 sends
    // the whole file.
    std::string sent_with_limit(const char* name, long limit) {
        return test::as_text(run({}, [&] {
            textxfer x;
            x.setlimit(limit);
            x.setfile(name);
            x.send();
        }));
    }
};

TEST_F(TextTransfer, LimitsChooseTheStartOrTheTailAtLineBoundaries) {
    const std::string text = numbered_lines(100);   // 5000 characters
    home.write("files/long.txt", text);
    // The start: up to the first line end after 2000 characters (line 40 ends at 2050).
    EXPECT_EQ(sent_with_limit("files/long.txt", 2000), text.substr(0, 2050));
    // The tail: from the first line start after the point 2000 bytes before the end.
    EXPECT_EQ(sent_with_limit("files/long.txt", -2000), text.substr(3050));
    EXPECT_EQ(sent_with_limit("files/long.txt", -2010), text.substr(3000));
    EXPECT_EQ(sent_with_limit("files/long.txt", 0), text);
    // Eight bytes are less than either limit: the tail must then keep the first line too, not skip
    // to the next line start.
    home.write("files/short.txt", "one\ntwo\n");
    EXPECT_EQ(sent_with_limit("files/short.txt", -2000), "one\ntwo\n");
    EXPECT_EQ(sent_with_limit("files/short.txt", 2000), "one\ntwo\n");
    home.write("files/open.txt", "no line end");
    // A last line without a line end is sent with one added.
    EXPECT_EQ(sent_with_limit("files/open.txt", 0), "no line end\n");
}

TEST_F(TextTransfer, ReturnStopsALongFile) {
    home.write("files/long.txt", numbered_lines(100));
    std::string sent = test::as_text(run({{"line 3", "\r"}}, [] {
        textxfer x;
        x.setfile("files/long.txt");
        x.send();
    }));
    EXPECT_LT(sent.size(), 1000u);
    EXPECT_EQ(sent.find("line 50"), std::string::npos);
}

struct Upload {
    const char* what;
    std::string typed;
    const char* stored;   // null: nothing stored, the old file stays
};

TEST_F(TextTransfer, ReceptionEndsAtItsMarkers) {
    // Each CR is stored as a line feed. The /EX line is dropped along with the rest of its line,
    // while text in front of a Ctrl-Z is kept and gets a line end. An end marker with no text
    // before it, or a lost station, stores nothing.
    const Upload cases[] = {
        {"/EX in lower case", "first\r\rsecond\r/ex more\r", "first\n\nsecond\n"},
        {"Ctrl-Z after text", "first\rabc\x1a junk\r", "first\nabc\n"},
        {"Ctrl-Z alone", "first\r\x1a\r", "first\n"},
        {"nothing before the end", "/EX\r", nullptr},
        {"station leaves", "first\rsecond\r", nullptr},
    };
    for (const Upload& c : cases) {
        home.write("files/note.txt", "old text\n");
        std::string sent = test::as_text(run({{"reception of files/note.txt.\r", c.typed}}, [&] {
            textxfer x;
            x.setfile("files/note.txt");
            EXPECT_EQ(x.receive(), c.stored ? 1 : 0) << c.what;
            // ScriptedStation::take sets quit when a read finds the script used up; the flag is
            // cleared here before the session body ends.
            current_task->taskstate->quit = 0;
        }));
        EXPECT_EQ(home.read("files/note.txt"), c.stored ? c.stored : "old text\n") << c.what;
        EXPECT_NE(sent.find("The file exists and will be replaced.\nReady for TEXT reception of files/note.txt.\n"),
                  std::string::npos)
            << c.what;
        if (c.stored) {
            EXPECT_NE(sent.find("Text file files/note.txt stored."), std::string::npos) << c.what;
        }
        EXPECT_TRUE(scratch_files().empty()) << c.what;
    }
}

TEST_F(TextTransfer, ShortNamesKeepTheExtension) {
    struct Case {
        std::string path, shortname;
    };
    const std::string base61(57, 'a');
    const std::string ext49(49, 'e');
    // Names that are too long come out at exactly 50 characters: 46 + "~" + "txt", or 49 + "~"
    // without an extension. When the extension leaves no room for a base name, the last 50
    // characters of the name remain.
    const Case cases[] = {
        {"dir/sub/short.txt", "short.txt"},
        {"dir\\sub\\short.txt", "short.txt"},
        {base61 + ".txt", std::string(46, 'a') + "~txt"},
        {std::string(60, 'b'), std::string(49, 'b') + "~"},
        {"x." + ext49, ("x." + ext49).substr(1)},
        {"a.b.c" + std::string(50, 'c'), std::string(50, 'c')},
    };
    for (const Case& c : cases) {
        char out[XFER_SHORTNAME + 1];
        std::string path = c.path;
        // The separators are converted here, so the second case reaches xfer_shortname as the same
        // path as the first.
        for (char& ch : path)
            if (ch == '\\') ch = '/';
        xfer_shortname(path.c_str(), out);
        EXPECT_EQ(out, c.shortname) << c.path;
        EXPECT_LE(std::strlen(out), size_t(XFER_SHORTNAME));
    }
}

}  // namespace
}  // namespace tarn
