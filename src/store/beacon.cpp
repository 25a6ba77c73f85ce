// The mail beacon and the list of users with mail.
//
// Both scan the user directories in sorted order and look at each index
// from its newest record backwards, so that a user with recent mail costs
// one or two record reads. The beacon text is cut into frames at line
// starts: a frame is closed once it holds more than BEACON_FRAMESTART
// characters, or when the next call would not fit into an AX.25 frame.
#include "store/beacon.h"

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "connection/cmdoptions.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "users/macros.h"
#include "store/mailfile.h"
#include "util/mailname.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {

beacon_hooks_t beacon_hooks;

namespace {

constexpr size_t FRAME_MAX = 256;          // information field of one AX.25 frame
constexpr int32_t SECONDS_PER_DAY = 86400;
constexpr const char* PURGE_LOCK = "purgereorg";

// The beacon text under construction: frames separated by NUL.
struct BeaconText {
    char* buf;
    size_t len = 0;
    size_t frame = 0;        // start of the current frame
    int online = 0;          // calls on the current line
    explicit BeaconText(char* b) : buf(b) {}
    bool room(size_t n) const { return len + n + 2 < BEACON_BUFSIZE; }
    void put(char c) {
        if (room(1)) buf[len++] = c;
    }
    void put(const char* s) {
        while (*s && room(1)) buf[len++] = *s++;
    }
    void new_frame() {
        for (size_t i = frame; i < len; i++) buf[i] = ascii_toupper(buf[i]);
        put('\0');
        frame = len;
    }
    // Appends a call, ten to a line.
    void call(const char* c) {
        size_t width = std::strlen(c) + 1;
        if (!room(width + 1)) return;
        size_t used = len - frame;
        if (online == 0 && used > BEACON_FRAMESTART) new_frame();
        else if (used + width > FRAME_MAX) {
            end_line();
            new_frame();
        }
        put(c);
        if (++online == BEACON_CALLS_PER_LINE) {
            put('\n');
            online = 0;
        } else {
            put(' ');
        }
    }
    // Ends a line of calls that is still open with a line feed instead of its blank.
    void end_line() {
        if (online && len && buf[len - 1] == ' ') buf[len - 1] = '\n';
        online = 0;
    }
};

// beachead.trn with its macros expanded, ending with a line feed.
void beacon_head(BeaconText& text) {
    char head[BEACON_HEADMAX + 1] = "";
    if (SharedFile f{BEACON_HEAD_FILE, "srt"}) {
        size_t n = std::fread(head, 1, BEACON_HEADMAX, f.get());
        head[n] = 0;
    }
    for (const char* p = head; *p; p++) {
        char expansion[MAKRO_LEN];
        if (*p == '%' && p[1] && text.len < BEACON_MACROLIMIT) {
            chartomakro(p[1], expansion);
            if (text.len + std::strlen(expansion) < BEACON_MACROLIMIT) {
                text.put(expansion);
                p++;
                continue;
            }
        }
        text.put(*p);
    }
    if (text.len && text.buf[text.len - 1] != '\n') text.put('\n');
}

// Whether the user directory of call is listed: without beacon, any visible
// message; for the beacon, its newest visible unread message must be young,
// the user's home must be here and the user must not have logged in since.
bool has_mail(const char* call, bool beacon) {
    const taskstate_t* ts = curstate();
    bool all = ts && (ts->opts & optbit('V'));
    char path[80];
    tarn::fmt_text(path, sizeof path, "%s/%s/%s", boxparams.userpath, call, INDEX_FILE);
    SharedFile f(path, "srb");
    if (!f) return false;
    std::fseek(f.get(), 0, SEEK_END);
    long count = std::ftell(f.get()) / IREC_LEN;
    char rec[IREC_LEN + 1];
    for (long i = count - 1; i >= 0; i--) {
        std::fseek(f.get(), i * IREC_LEN, SEEK_SET);
        if (std::fread(rec, 1, IREC_LEN, f.get()) != size_t(IREC_LEN)) return false;
        if (rec[IREC_MARK] != IREC_VISIBLE_MARK && !all) continue;
        if (!beacon) return true;
        if (rec[IREC_READ] == IREC_READ_MARK) continue;
        char name[IREC_FNAME_LEN + 1];
        std::memcpy(name, rec, IREC_FNAME_LEN);
        name[IREC_FNAME_LEN] = 0;
        if ((unsigned char)name[0] <= ' ') return false;
        int32_t t = f2time(name);
        int32_t lastlogin = 0;
        if (t <= utcnow() - int32_t(boxparams.oldestbeacon) * SECONDS_PER_DAY) return false;
        return user_homebox(call, &lastlogin) == 1 && lastlogin < t;
    }
    return false;
}

}  // namespace

int beaconusers(char* buffer) {
    lastfunc("beaconusers");
    BeaconText text(buffer);
    if (buffer) beacon_head(text);
    else putf("%s", ms(36));
    DirNames users = dirsort(boxparams.userpath, true);
    int count = 0;
    for (size_t i = 0; i < users.size(); i++) {
        waitfor(WF_YIELD);
        if (!has_mail(users[i], buffer != nullptr)) continue;
        count++;
        if (buffer) {
            text.call(users[i]);
        } else {
            putf("%-7s", users[i]);
            if (count % BEACON_CALLS_PER_LINE == 0) putf("\n");
            if (checkbreak()) break;
        }
    }
    if (!buffer) {
        if (count % BEACON_CALLS_PER_LINE) putf("\n");
        return count;
    }
    text.end_line();
    if (count == 0 && boxparams.mailbeacon) text.put("NONE\n");
    buffer[text.len] = 0;
    buffer[text.len + 1] = 0;
    return count;
}

void mailbeacon(char*) {
    lastfunc("mailbeacon");
    if (!lock_set(BEACON_LOCK)) return;
    if (!boxparams.disable && !lock_test(PURGE_LOCK)) {
        static_assert(BEACON_BUFSIZE < 8192, "the beacon buffer lives on the task stack");
        char buffer[BEACON_BUFSIZE];
        int users = beaconusers(buffer);
        if (boxparams.mailbeacon || users > 0) {
            size_t total = 0;
            int lines = 0, frames = 0;
            SharedFile f(BEACON_FILE, "srt");
            char address[BEACON_ADDRMAX + 1];
            while (f && mailfile_readline(f.get(), address, sizeof address) >= 0) {
                cut_blank(address);
                if (!address[0]) continue;
                lines++;
                for (const char* frame = buffer; *frame; frame += std::strlen(frame) + 1) {
                    char text[BEACON_BUFSIZE];
                    tarn::fmt_text(text, sizeof text, "%s", frame);
                    subst(text, '\n', '\r');
                    if (beacon_hooks.sendui) beacon_hooks.sendui(address, text);
                    frames++;
                    total += std::strlen(text);
                    waitfor(WF_YIELD);
                }
            }
            trace(T_REPORT, "mailbeacon", "len=%lu num=%d frames=%d users=%d", (unsigned long)total, lines, frames,
                  users);
        }
    }
    lock_clr(BEACON_LOCK);
}

}  // namespace tarn
