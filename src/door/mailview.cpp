// The stored messages for the mail doors (see mailview.h).
#include "door/mailview.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/maildir.h"
#include "store/readmail.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "util/mailname.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr size_t MESSAGE_READ_MAX = 4 * 1024 * 1024;   // more of a damaged file is not read

std::string field(const char* rec, int at, int len) {
    std::string s(rec + at, size_t(len));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0 || i + size_t(n) >= s.size()) return false;
        for (int k = 1; k <= n; k++)
            if ((static_cast<unsigned char>(s[i + size_t(k)]) >> 6) != 2) return false;
        i += size_t(n) + 1;
    }
    return true;
}

// An address part for a header field: only characters a mail address
// may carry unquoted; anything else becomes '_'.
std::string atext(std::string s) {
    for (char& c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && !std::strchr(".#_-", c)) c = '_';
    return s.empty() ? "_" : s;
}

std::string date_text(int32_t t) {
    time_t tt = time_t(t);
    struct tm tm {};
    gmtime_r(&tt, &tm);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday % 7], tm.tm_mday,
                  months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// The mailbox of the first routing line of a text ("R:... @:ADDRESS ..."),
// the last one in the text; "" when there is none.
std::string origin_of(const std::string& text) {
    std::string origin;
    size_t at = 0;
    while (at < text.size() && text.compare(at, 2, "R:") == 0) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        size_t a = line.find("@:");
        if (a != std::string::npos) origin = line.substr(a + 2, line.find_first_of(" [", a) - a - 2);
        at = end + 1;
    }
    return origin;
}

bool read_whole(const char* path, std::string& text) {
    SharedFile f(path, "srb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0 && text.size() < MESSAGE_READ_MAX) text.append(buf, n);
    return true;
}

// Splits off the first line of text at (LF or CR LF), advancing at.
std::string next_line(const std::string& text, size_t& at) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    return line;
}

}  // namespace

bool mailview_list(const char* name, std::vector<mailitem_t>& items) {
    lastfunc("mailview_list");
    items.clear();
    taskstate_t* ts = curstate();
    if (!ts) return false;
    FILE* index = preparedir(name, false);
    if (!index) return false;
    // READ's read lock hides what it hides there.
    const int lock = read_lock(ts);
    char rec[IREC_LEN + 1];
    uint32_t number = 0;
    while (std::fread(rec, 1, IREC_LEN, index) == size_t(IREC_LEN)) {
        number++;
        rec[IREC_LEN] = 0;
        if (!indexline_plausible(rec) || rec[IREC_MARK] != IREC_VISIBLE_MARK) continue;
        mailitem_t item;
        item.number = number;
        item.fname = field(rec, IREC_FNAME, IREC_FNAME_LEN);
        char path[sizeof ts->mailpath];
        if (!mask_replace(ts->dirmask, item.fname.c_str(), path, sizeof path, "mailview_list")) continue;
        item.path = path;
        item.sender = field(rec, IREC_SENDER, IREC_SENDER_LEN);
        item.bid = field(rec, IREC_BID, IREC_BID_LEN);
        item.title = field(rec, rec[IREC_BAR] == IREC_BAR_MARK ? IREC_TITLE : IREC_OLDTITLE,
                           IREC_CRLF - (rec[IREC_BAR] == IREC_BAR_MARK ? IREC_TITLE : IREC_OLDTITLE));
        item.read = rec[IREC_READ] == IREC_READ_MARK;
        if (lock && item.sender != ts->logincall && !ts->sysop && (lock == 2 || !item.read)) continue;
        items.push_back(item);
        if (number % 64 == 0) waitfor(WF_SLICE);
    }
    s_fclose(index);
    return true;
}

uint32_t mailview_last(const char* name) {
    FILE* index = preparedir(name, false);
    if (!index) return 0;
    std::fseek(index, 0, SEEK_END);
    const long size = std::ftell(index);
    s_fclose(index);
    return size > 0 ? uint32_t(size / IREC_LEN) : 0;
}

std::string mailview_uid(const mailitem_t& item) { return item.bid.empty() ? item.fname : item.bid; }

std::string mailview_msgid(const mailitem_t& item) {
    return "<" + atext(mailview_uid(item)) + "@" + atext(boxparams.boxcall) + ">";
}

std::string mailview_message(const mailitem_t& item, const char* group) {
    lastfunc("mailview_message");
    taskstate_t* ts = curstate();
    std::string file;
    if (!ts || !read_whole(item.path.c_str(), file)) return "";
    size_t at = 0;
    char line1[MAILFILE_LINEMAX + 1];
    std::snprintf(line1, sizeof line1, "%s", next_line(file, at).c_str());
    mbsend_parse(line1, PARSE_FILE);
    next_line(file, at);                       // forward line
    next_line(file, at);                       // readers line
    std::string title = next_line(file, at);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    size_t end = file.size();
    if (ts->binstart > 0 && ts->binstart < end && ts->binstart >= at) end = ts->binstart;
    std::string text = file.substr(at < end ? at : end, at < end ? end - at : 0);
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (end < file.size()) text += "[binary part not shown]\n";

    std::string origin = origin_of(text);
    if (origin.empty()) origin = boxparams.boxadress;
    const bool bulletin = ts->mailflags[FLAG_TYPE] == TYPE_BULLETIN || !ts->usermail;
    std::string to = atext(ts->dest) + "@";
    if (bulletin) to += ts->atbbs[0] ? std::string("bulletin.") + atext(ts->atbbs) : "bulletin";
    else to += atext(ts->atbbs[0] ? ts->atbbs : boxparams.boxcall);
    std::string h;
    h += "From: " + atext(ts->sender) + "@" + atext(origin) + "\n";
    h += "To: " + to + "\n";
    if (group && *group) h += std::string("Newsgroups: ") + group + "\n";
    h += "Subject: " + title + "\n";
    h += "Date: " + date_text(f2time(item.fname.c_str())) + "\n";
    h += "Message-ID: " + mailview_msgid(item) + "\n";
    if (!item.bid.empty()) h += "X-BID: " + item.bid + "\n";
    h += "MIME-Version: 1.0\n";
    h += std::string("Content-Type: text/plain; charset=") + (valid_utf8(title + text) ? "UTF-8" : "ISO-8859-1") + "\n";
    h += "Content-Transfer-Encoding: 8bit\n";
    return h + "\n" + text;
}

}  // namespace tarn
