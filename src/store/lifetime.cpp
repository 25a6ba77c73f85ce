// The kept lifetime: line 1 of the message file, the index record and the
// check-list record get the same three digits.
#include "store/lifetime.h"

#include <cstdlib>
#include <cstring>

#include "connection/taskstate.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/checklist.h"
#include "store/indexrec.h"
#include "store/indexsearch.h"
#include "store/mailfile.h"
#include "util/mailname.h"
#include "util/textscan.h"

namespace tarn {
namespace {

constexpr int32_t DAYSECONDS = 86400;
constexpr int LIFE_DIGITS = 3;

// The && chain stops at a terminating NUL, so a line that ends within these three characters is
// not read past its end.
bool digits3(const char* p) { return ascii_isdigit(p[0]) && ascii_isdigit(p[1]) && ascii_isdigit(p[2]); }

// Line 1: "#<lifetime> <lifetime_eff> %..." gets k over lifetime_eff. A
// header with one number only (a '%' right behind the first) is left alone.
void patch_header(const char* path, const char* k) {
    char line[MAILFILE_LINEMAX + 1];
    {
        // The inner block ends the read access before mailfile_patchline is given the same path.
        SharedFile f(path, "srb");
        if (!f || mailfile_readline(f.get(), line, sizeof line) < 0) {
            trace(T_SERIOUS, "msetl", "%s", path);
            return;
        }
    }
    char* hash = std::strstr(line, " #");
    if (!hash || !digits3(hash + 2)) return;
    char* second = hash + 2 + LIFE_DIGITS;
    for (int i = 0; i < 4 && second[i]; i++)
        if (second[i] == '%') return;
    if (second[0] != ' ' || !digits3(second + 1)) return;
    // Three digits replace three digits, so the line keeps its length: " #030 045 %" with k =
    // "052" becomes " #030 052 %".
    std::memcpy(second + 1, k, LIFE_DIGITS);
    mailfile_patchline(path, 1, line);
}

// Bytes 51-53 of the record named name in the index at path.
void patch_record(const char* path, const char* name, const char* k) {
    SharedFile f(path, "sr+b");
    if (!f) {
        trace(T_SERIOUS, "msetl", "%s", path);
        return;
    }
    bool found = false;
    seek_fname(f.get(), name, found, true);
    if (!found) {
        trace(T_SERIOUS, "msetl", "not found");
        return;
    }
    // Taken before the read, which moves on by one record. The seek back makes the write hit the
    // same record, and C requires such a call between reading and writing an update stream.
    long at = std::ftell(f.get());
    char rec[IREC_LEN];
    if (std::fread(rec, 1, IREC_LEN, f.get()) != size_t(IREC_LEN)) return;
    std::memcpy(rec + IREC_LIFE, k, IREC_LIFE_LEN);
    std::fseek(f.get(), at, SEEK_SET);
    std::fwrite(rec, 1, IREC_LEN, f.get());
}

}  // namespace

int lifetime_from_now(int days, int32_t arrival, int32_t now) {
    long k = days;
    // Only whole days count: 7 days asked for 10.5 days after the arrival give 17. An arrival of 0
    // or in the future adds nothing.
    if (arrival > 0 && now > arrival) k += (now - arrival) / DAYSECONDS;
    if (k > LIFETIME_UNLIMITED) k = LIFETIME_UNLIMITED;
    if (k < 0) k = 0;
    return int(k);
}

void marklifetime(int days) {
    lastfunc("marklifetime");
    taskstate_t* ts = curstate();
    if (!ts) return;
    char k[8];
    tarn::fmt_text(k, sizeof k, "%3.3d", lifetime_from_now(days, f2time(ts->fname), utcnow()));
    ascii_lowcase(ts->mailpath);
    patch_header(ts->mailpath, k);
    waitfor(WF_YIELD);
    char name[INDEX_NAMELEN + 1];
    tarn::fmt_text(name, sizeof name, "%s", ts->fname);
    ascii_upcase(name);
    patch_record(ts->listpath, name, k);
    waitfor(WF_YIELD);
    if (!ts->usermail) {
        if (!SharedFile(CHECK_FILE, "srb")) trace(T_SERIOUS, "msetl", "check");
        else patch_record(CHECK_FILE, name, k);
    }
    ts->lifetime_eff = int16_t(std::atoi(k));
    waitfor(WF_YIELD);
}

}  // namespace tarn
