#include "transfer/textxfer.h"

#include <strings.h>

#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "util/fileutil.h"
#include "users/langtext.h"

namespace tarn {

namespace {

// The station has gone (or the task has no input at all): no more lines come.
bool station_gone() {
    taskstate_t* ts = curstate();
    return (ts && ts->quit) || !current_task || current_task->inkind == IO_NONE;
}

// A line that ends the reception: its leading text is stored (possibly
// nothing). A line without end marker is stored whole.
bool end_of_text(char* line) {
    if (strncasecmp(line, TEXTXFER_END, std::strlen(TEXTXFER_END)) == 0) {
        line[0] = 0;
        return true;
    }
    if (char* z = std::strchr(line, TEXTXFER_CTRLZ)) {
        *z = 0;
        return true;
    }
    return false;
}

}  // namespace

int textxfer::do_send() {
    lastfunc("text_send");
    SharedFile f = open_source("lrt");
    if (!f) return 0;
    if (limit_ < 0 && -limit_ < long(st_->size)) {
        // The tail of the file from a line start.
        std::fseek(f.get(), limit_, SEEK_END);
        for (int c; (c = std::fgetc(f.get())) != EOF && c != '\n';) {}
    }
    int last = '\n';
    for (int c; (c = std::fgetc(f.get())) != EOF;) {
        putv(c);
        last = c;
        st_->count++;
        if (checkbreak()) break;
        if (limit_ > 0 && c == '\n' && long(st_->count) > limit_) break;
    }
    if (st_->count && last != '\n') putv('\n');
    return st_->count ? 1 : 0;
}

int textxfer::do_receive() {
    lastfunc("text_receive");
    announce_receive("TEXT");
    char scratch[XFER_PATHMAX + 1];
    SharedFile f = open_scratch("lwt", scratch, sizeof scratch);
    if (!f) return 0;
    char line[TEXTXFER_LINEMAX + 1];
    bool done = false;
    while (!done) {
        if (station_gone()) {
            // A station that left before its end marker has sent no whole text.
            f.close();
            xunlink(scratch);
            return 0;
        }
        if (!getline(line, TEXTXFER_LINEMAX, 1)) break;   // an input file ended: keep what came
        done = end_of_text(line);
        if (!done || line[0]) std::fprintf(f.get(), "%s\n", line);
    }
    bool ok = !std::ferror(f.get());
    f.close();
    if (!ok || filesize(scratch) == 0) {
        putf("%s", ms(XT_NOTHING));
        xunlink(scratch);
        return 0;
    }
    if (!install(scratch)) return 0;
    putf(ms(XT_STORED), st_->path);
    return 1;
}

}  // namespace tarn
