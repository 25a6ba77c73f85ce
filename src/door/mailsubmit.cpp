// Mail from a client into the store (see mailsubmit.h).
//
// The store's SEND flow reads title and text from the task's input and
// tells the user what happened on its output. A door feeds it a file that
// holds the title line and the text, and catches the output in another,
// from which a refusal's reason is taken for the client.
#include "door/mailsubmit.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "door/rfcmsg.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "post/accept.h"
#include "store/boardcomplete.h"
#include "util/fileutil.h"
#include "store/mailheader.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr char CTRL_X = 0x18, CTRL_Z = 0x1A;   // the SEND flow's abort and end characters

std::string upper(std::string s) {
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

bool all_of(const std::string& s, const char* extra) {
    for (char c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && !std::strchr(extra, c)) return false;
    return !s.empty();
}

// True when domain names this mailbox: its call, or anything below it.
bool own_domain(const std::string& domain) {
    const std::string d = upper(domain), box = upper(boxparams.boxcall);
    return d.empty() || d == box || d.rfind(box + ".", 0) == 0;
}

// The SEND argument line of addr (destination and "@ address").
std::string send_line(const mailaddr_t& addr) { return addr.atbbs.empty() ? addr.dest : addr.dest + " @ " + addr.atbbs; }

// Sets the task's mail fields for addr, as SEND does before it asks.
// False when the board name does not complete.
bool prepare(const mailaddr_t& addr) {
    taskstate_t* ts = curstate();
    if (!ts) return false;
    mailflags_reset(addr.type);
    mbsend_parse(send_line(addr).c_str(), PARSE_SEND);
    if (!ts->usermail && ts->fwdmode == 0) {
        boardcomplete(ts->dest, sizeof ts->dest);
        if (!ts->dest[0]) return false;
        copyfield(ts->storedest, ts->dest);
    }
    return true;
}

std::string temp_name(const char* ext) {
    return std::string("temp/door") + std::to_string(current_task ? current_task->id : 0) + ext;
}

// The reason in what the SEND flow told its user: the text after "No, "
// of its refusal line, else its last line.
std::string reason_in(const std::string& output) {
    std::string last;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(at, end - at);
        at = end + 1;
        if (line.rfind("No, ", 0) == 0) return line.substr(4);
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    }
    return last.empty() ? "not stored" : last;
}

std::string read_file(const char* name) {
    std::string text;
    SharedFile f(name, "srb");
    if (!f) return text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0 && text.size() < 4096) text.append(buf, n);
    return text;
}

// Runs mbsend with its input from the file in and its output into the
// file out; 1 when stored.
int run_send(const mailaddr_t& addr, const char* in, const char* out) {
    taskstate_t* ts = curstate();
    task_t* tk = current_task;
    FILE* input = s_fopen(in, "lrt");
    FILE* output = s_fopen(out, "swt");
    if (!input || !output) {
        if (input) s_fclose(input);
        if (output) s_fclose(output);
        return 0;
    }
    ts->infile = input;
    ts->outfile = output;
    ts->saveinkind = ts->saveoutkind = IO_NONE;
    ts->verbatim = 1;   // the text's empty lines are text
    tk->inkind = tk->outkind = IO_FILE;
    mailflags_reset(addr.type);
    int stored = mbsend(send_line(addr).c_str(), 0);
    // The flow may have ended before the end of its input: whatever is
    // still open is closed, and the session's kinds come back.
    if (ts->infile) s_fclose(ts->infile);
    if (ts->outfile) s_fclose(ts->outfile);
    ts->infile = ts->outfile = nullptr;
    ts->verbatim = 0;
    tk->inkind = tk->outkind = IO_NONE;
    return stored;
}

}  // namespace

bool mailaddr_map(const std::string& address, mailaddr_t& out) {
    out = mailaddr_t{};
    const size_t at = address.rfind('@');
    const std::string local = address.substr(0, at);
    const std::string domain = at == std::string::npos ? "" : address.substr(at + 1);
    if (local.size() > HDR_DEST_MAX || !all_of(local, "_-")) return false;
    if (domain.size() > HDR_ATBBS_MAX) return false;
    out.dest = upper(local);
    const std::string ldomain = [&] {
        std::string d = domain;
        for (char& c : d) c = char(tolower(static_cast<unsigned char>(c)));
        return d;
    }();
    const std::string bulletin = BULLETIN_DOMAIN;
    if (ldomain == bulletin || ldomain.rfind(bulletin + ".", 0) == 0) {
        out.type = 'B';
        if (ldomain.size() > bulletin.size()) out.atbbs = upper(domain.substr(bulletin.size() + 1));
        return out.atbbs.empty() || all_of(out.atbbs, ".#_-");
    }
    out.type = 'P';
    if (own_domain(domain)) return true;
    out.atbbs = upper(domain);
    return all_of(out.atbbs, ".#_-");
}

std::string submit_check(const mailaddr_t& addr, bool* later) {
    lastfunc("submit_check");
    if (later) *later = false;
    if (!curstate()) return "no login";
    if (!prepare(addr)) return "board not known";
    char reason[ANSWER_MAX + 1] = "";
    const char r = wantmail_rule(reason);
    if (r == '+') return "";
    if (later) *later = r == 'L' || r == '=';
    if (reason[0]) return reason;
    return r == 'L' ? "no mail can be stored now" : "not wanted";
}

std::string submit_store(const mailaddr_t& addr, const std::string& title, const std::string& text) {
    lastfunc("submit_store");
    if (!curstate() || !current_task) return "no login";
    const std::string in = temp_name(".txt"), out = temp_name(".out");
    {
        SharedFile f(in.c_str(), "swb");
        if (!f) return "temporary file not writable";
        // The title answers the SEND flow's title question; the text's own
        // abort and end characters are no text of a mail client.
        std::string body = clean_title(title, HDR_SUBJECT_MAX, SUBMIT_NO_TITLE) + "\n";
        for (char c : text)
            if (c != CTRL_X && c != CTRL_Z) body += c;
        if (std::fwrite(body.data(), 1, body.size(), f.get()) != body.size()) return "temporary file not writable";
    }
    const int stored = run_send(addr, in.c_str(), out.c_str());
    const std::string output = read_file(out.c_str());
    xunlink(in.c_str());
    xunlink(out.c_str());
    if (stored) return "";
    std::string reason = reason_in(output);
    trace(T_REPORT, "submit_store", "%s>%s not stored: %.60s", curstate()->logincall, addr.dest.c_str(), reason.c_str());
    return reason;
}

}  // namespace tarn
