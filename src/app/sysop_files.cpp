// The sysop's file commands.
//
// The file is the first word of the argument unless the command takes more
// (GREP and APPEND: a word that may be quoted, then the file). Displays go
// through the text sender of cmd_files, so that paging and the stop by
// Return work as for every other file shown.
#include "app/sysop_files.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cmd_files.h"
#include "app/sysopcmd.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "connection/cmdoptions.h"
#include "util/fileutil.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/md2.h"
#include "users/md5.h"
#include "users/pattern.h"

namespace tarn {

namespace {

constexpr int NAMEMAX = 79;             // characters of a file name taken from the line
constexpr int TEXT_NOTFOUND = 170, TEXT_CANNOTOPEN = 172;
constexpr char CTRL_Z = 0x1A;

struct filename_t {
    char text[NAMEMAX + 1] = "";
    const char* rest = "";     // the line behind the name and its blanks
};

// The next word of text as a file name.
filename_t take_name(const char* text) {
    filename_t n;
    while (*text == ' ') text++;
    n.rest = nexttoken(text, n.text, NAMEMAX);
    return n;
}

// The rest of a line with its surrounding blanks removed (in place).
char* trimmed(char* s) {
    while (*s == ' ') s++;
    cut_blank(s);
    return s;
}

// A file to be shown: text 172 for a name outside the home directory.
bool may_show(const char* name) {
    if (!*name || inside_home(name)) return true;
    putf(ms(TEXT_CANNOTOPEN), name);
    return false;
}

// TAIL -F: everything appended to the file from now on, until the sysop
// types something or stops the output.
void follow(const char* name) {
    if (!regfiletime(name)) {
        putf(ms(TEXT_NOTFOUND), name);
        return;
    }
    SharedFile f(name, "lrt");
    if (!f) {
        putf(ms(TEXT_CANNOTOPEN), name);
        return;
    }
    std::fseek(f.get(), 0, SEEK_END);
    for (;;) {
        int c = std::fgetc(f.get());
        if (c != EOF) {
            putv(c);
            if (checkbreak()) break;
            continue;
        }
        std::clearerr(f.get());
        flushout();
        if (inputwaiting() || curstate()->quit) break;
        wdelay_input(TAIL_FOLLOW_MS);
        if (inputwaiting()) break;
    }
}

// One of the file operations: its text for success or failure.
int file_result(int ok, const char* word) {
    putf("%s %s.\n", word, ok ? "ok" : "error");
    return CMD_DONE;
}

// Two names both below the home directory.
bool two_names(const char* arg, filename_t& a, filename_t& b) {
    a = take_name(arg);
    b = take_name(a.rest);
    return a.text[0] && b.text[0] && inside_home(a.text) && inside_home(b.text);
}

// The digest of a whole file, read in pieces with a yield after each.
template <class Digest, size_t Len>
bool file_digest(const char* name, char* hex) {
    SharedFile f(name, "srb");
    if (!f) return false;
    Digest d;
    std::vector<unsigned char> piece(MDSUM_PIECE);
    size_t got;
    while ((got = std::fread(piece.data(), 1, piece.size(), f.get())) > 0) {
        d.update(piece.data(), got);
        waitfor(WF_YIELD);
    }
    if (std::ferror(f.get())) return false;
    unsigned char digest[Len];
    d.final(digest);
    for (size_t i = 0; i < Len; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return true;
}

}  // namespace

int scmd_cat(cmdcall_t& call) {
    filename_t n = take_name(call.arg);
    if (may_show(n.text)) send_textfile(n.text, 0);
    putv(CTRL_Z);
    putv('\n');
    return CMD_DONE;
}

int scmd_tail(cmdcall_t& call) {
    options(call.arg);
    filename_t n = take_name(call.arg);
    if (!may_show(n.text)) return CMD_DONE;
    if ((curstate()->optplus & optbit('F')) && n.text[0])
        follow(n.text);
    else
        send_textfile(n.text, -TAIL_LIMIT);
    return CMD_DONE;
}

int scmd_begin(cmdcall_t& call) {
    filename_t n = take_name(call.arg);
    if (may_show(n.text)) send_textfile(n.text, BEGIN_LIMIT);
    return CMD_DONE;
}

int scmd_showlog(cmdcall_t& call) {
    options(call.arg);
    showfile(std::strcmp(call.word, "SLR") == 0 ? "trace/syslog_r.trn" : "trace/cmdlog.trn", call.arg);
    return CMD_DONE;
}

int scmd_grep(cmdcall_t& call) {
    options(call.arg);
    char pattern[GREP_PATTERNMAX + 1];
    char* file = trimmed(nextword(trimmed(call.arg), pattern, GREP_PATTERNMAX));
    if (may_show(file)) grepfile(file, pattern, search_options(), user_output());
    return CMD_DONE;
}

int scmd_tgrep(cmdcall_t& call) {
    options(call.arg);
    char first[GREP_PATTERNMAX + 1];
    char* rest = trimmed(nextword(trimmed(call.arg), first, GREP_PATTERNMAX));
    if (!first[0] && !*rest) {
        putstr("Syntax: TGREP [pattern] <fwd-bbs>\n");
        return CMD_DONE;
    }
    char path[NAMEMAX + 1];
    tarn::fmt_text(path, sizeof path, "trace/t_%.*s.trn", NAMEMAX - 12, *rest ? rest : first);
    if (!may_show(path)) return CMD_DONE;
    if (*rest)
        grepfile(path, first, search_options(), user_output());
    else
        showfile(path, "");
    return CMD_DONE;
}

int scmd_orm(cmdcall_t& call) {
    filename_t n = take_name(call.arg);
    return file_result(n.text[0] && inside_home(n.text) && xunlink(n.text) == 0, "rm");
}

int scmd_omv(cmdcall_t& call) {
    filename_t from, to;
    return file_result(two_names(call.arg, from, to) && xrename(from.text, to.text) == 0, "mv");
}

int scmd_ocp(cmdcall_t& call) {
    filename_t from, to;
    return file_result(two_names(call.arg, from, to) && filecopy(from.text, to.text) == 0, "cp");
}

int scmd_omd(cmdcall_t& call) {
    filename_t n = take_name(call.arg);
    subst(n.text, '\\', '/');
    // A longer path would be cut by xmkdir and end the task.
    bool ok = n.text[0] && std::strlen(n.text) <= MKDIR_PATH_MAX && inside_home(n.text) && xmkdir(n.text) == 0;
    return file_result(ok, "md");
}

int scmd_append(cmdcall_t& call) {
    char line[APPEND_LINEMAX + 1];
    char* file = trimmed(nextword(trimmed(call.arg), line, APPEND_LINEMAX));
    if (!*file) {
        putstr("Syntax: APPEND <textline> <filename>\n");
        return CMD_DONE;
    }
    if (!inside_home(file)) {
        putf(ms(TEXT_NOTFOUND), file);
        return CMD_DONE;
    }
    SharedFile f(file, "sat");
    if (!f) {
        putf(ms(TEXT_NOTFOUND), file);
        return CMD_DONE;
    }
    std::fprintf(f.get(), "%s\n", line);
    return CMD_DONE;
}

int scmd_mdsum(cmdcall_t& call) {
    const bool md2kind = std::strcmp(call.word, "MD2SUM") == 0;
    filename_t n = take_name(call.arg);
    if (!n.text[0]) {
        putf("Syntax: %s <filename>\n", call.word);
        return CMD_DONE;
    }
    char hex[2 * MD5_DIGESTLEN + 1] = "";
    bool ok = inside_home(n.text) && regfiletime(n.text) && filesize(n.text) > 0 &&
              (md2kind ? file_digest<Md2, MD2_DIGESTLEN>(n.text, hex) : file_digest<Md5, MD5_DIGESTLEN>(n.text, hex));
    if (ok)
        putf("%s  %s\n", hex, n.text);
    else
        putf(ms(TEXT_NOTFOUND), n.text);
    return CMD_DONE;
}

}  // namespace tarn
