// User input and output of a task.
//
// putf/putv are the one way out for every text a task shows its user. putv
// does the user-facing work: carriage returns are dropped (the program
// always writes line feeds), line feeds are counted for the page prompt
// "+?>", a carriage return waiting on the input interrupts long output, and
// the characters that HTML gives a meaning to are escaped for the HTML
// surface. putraw then hands the byte to the device of the task's output
// kind (console window, link channel, output file), counts it, frames link
// output at the user's packet length and copies it to a watching monitor.
// Texts (putf, putstr, putv_text) go the same way, but the runs between the
// characters that need putv's attention reach the device in one piece: the
// link gets blocks, not bytes.
//
// Input comes character by character (getv) or by lines (getline); the
// line readers of the link and the file are here, the console's is the line
// editor of the console window.
#include "connection/userio.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/linkio.h"
#include "connection/taskstate.h"
#include "console/window.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "connection/lineend.h"

namespace tarn {

linkio_t linkio;
const char* (*userio_text)(int n) = nullptr;

namespace {

constexpr uint32_t optbit(char letter) { return 1u << (letter - 'A'); }

// Built-in texts for a mailbox without language files.
const char* default_text(int n) {
    switch (n) {
    case 155: return "%s (Y/N) ? ";
    case 156: return "\n*** Output stopped.\n";
    default: return "";
    }
}

const char* langtext(int n) {
    const char* t = userio_text ? userio_text(n) : nullptr;
    return t ? t : default_text(n);
}

// Prints a language text. Its only conversion is one "%s" (the argument);
// "%%" is a percent sign and any other "%" is shown as it is, so a damaged
// language file cannot make the formatter read arguments that are not there.
void puttext(int n, const char* argument = "") {
    const char* t = langtext(n);
    bool used = false;
    for (; *t; t++) {
        if (t[0] == '%' && t[1] == '%') {
            putv('%');
            t++;
        } else if (t[0] == '%' && t[1] == 's' && !used) {
            putstr(argument);
            used = true;
            t++;
        } else {
            putv(static_cast<unsigned char>(*t));
        }
    }
}

// The entity that stands for c in HTML mode, or nullptr. Beside "<" and
// ">", "&" (else a text holding "&lt;" would show as "<") and both quotes
// (so that text is safe inside an attribute as well).
const char* html_entity(int c) {
    switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return nullptr;
    }
}

// Tasks that are answering a page prompt: the answer's own echo must not
// page again (with a page length of 1 it would prompt forever).
bool in_prompt[MAXTASKS];

struct PromptGuard {
    int id;
    explicit PromptGuard(int i) : id(i) { in_prompt[id] = true; }
    ~PromptGuard() { in_prompt[id] = false; }
};

// The page prompt at a line feed; true when it was shown. While the input
// comes from a file (an import) or from nowhere there is nobody to answer:
// the answer would swallow the next line of the file, so there is no paging.
// Once the output was stopped or the user is leaving, nothing more is paged
// until the next input line: what still comes (the rest of a command that
// does not look at the stop counter, the goodbye text of the logout) goes
// out whole instead of waiting for an answer that may never come.
bool page_prompt(task_t* tk, taskstate_t* s) {
    if (s->user.lines == 0 || s->continuous || in_prompt[tk->id]) return false;
    if (s->stopcount || s->quit) return false;
    if (tk->inkind == IO_FILE || tk->inkind == IO_NONE) return false;
    if (++s->linecount < s->user.lines) return false;
    char answer[4];
    {
        PromptGuard guard(tk->id);
        putstr("+?>");
        getline(answer, 3, 1);
    }
    s->linecount = 0;
    switch (toupper(static_cast<unsigned char>(answer[0]))) {
    case 0:
    case ' ':
        break;
    case 'C':
        s->continuous = 1;
        break;
    case 'B':
    case 'Q':
        s->stopcount++;
        s->quit = 1;
        break;
    default:
        s->stopcount++;
        break;
    }
    return true;
}

// The packet length that frames this task's link output; 0 = no framing.
unsigned frame_length(const taskstate_t* s) {
    unsigned n = s->user.paclen ? s->user.paclen : (boxparams.paclen > 0 ? unsigned(boxparams.paclen) : 0);
    return n > 256 ? 256 : n;   // an AX.25 frame carries at most 256 characters
}

void link_flush(task_t* tk) {
    if (linkio.flush) linkio.flush(tk->channel);
    if (tk->taskstate) tk->taskstate->framecount = 0;
}

// Hands characters to the link layer in one call where it takes a block.
void link_queue(task_t* tk, const char* text, size_t n) {
    if (linkio.write) {
        linkio.write(tk->channel, reinterpret_cast<const uint8_t*>(text), n);
        return;
    }
    if (!linkio.putc) return;
    for (size_t i = 0; i < n; i++) linkio.putc(tk->channel, static_cast<unsigned char>(text[i]));
}

// Queues text on the task's link, cut where the frame counter reaches the
// packet length: each full frame is sent at once.
void link_put(task_t* tk, const char* text, size_t n) {
    taskstate_t* s = tk->taskstate;
    const unsigned len = s ? frame_length(s) : 0;
    if (!len) {
        link_queue(tk, text, n);
        return;
    }
    while (n) {
        const size_t room = len > s->framecount ? len - s->framecount : 1;
        const size_t k = n < room ? n : room;
        link_queue(tk, text, k);
        text += k;
        n -= k;
        const unsigned count = s->framecount + unsigned(k);
        if (count >= len) link_flush(tk);
        else s->framecount = uint8_t(count);
    }
}

// The stop counter rises when a carriage return waits on the input.
void note_interrupt(taskstate_t* s) {
    if (s && s->stopcount == 0 && inputwaiting() == 13) s->stopcount++;
}

// Characters that putv handles one at a time: line ends (paging, line-end
// conversion) and, in HTML mode, the characters it escapes.
bool plain(unsigned char c, bool html) { return c != '\n' && c != '\r' && !(html && html_entity(c)); }

// Writes a run of plain characters as putv writes each of them. The input
// can change only while the task waits, so one look before the run stands
// for the look before each character, and one behind it catches a return
// typed while the writing waited for send credit.
void put_run(const char* text, size_t n) {
    task_t* tk = current_task;
    if (!tk || !n) return;
    taskstate_t* s = tk->taskstate;
    note_interrupt(s);
    putraw_text(text, n);
    note_interrupt(s);
}

// The next character of the link, waiting for it. Without a link layer the
// wait gives a carriage return, as a link without a driver does.
int link_getchar(task_t* tk) {
    if (linkio.getchar) return linkio.getchar(tk->channel);
    wdelay(341);
    return '\r';
}

// The line-end state of the task's channel (connection/lineend.h); a link layer
// that keeps none (tests) leaves it to one per task here.
bool& lineend_state(task_t* tk) {
    static bool own[MAXTASKS];
    bool* state = linkio.lineend ? linkio.lineend(tk->channel) : nullptr;
    return state ? *state : own[tk->id];
}

// Tasks whose last line from the link stopped at its maximum, the rest unread.
bool line_cut[MAXTASKS];

// The line reader's view of the task's link.
class TaskLink : public LineSource {
public:
    explicit TaskLink(task_t* tk) : tk_(tk) {}
    int waiting() override { return linkio.inwaiting ? linkio.inwaiting(tk_->channel) : 0; }
    int next() override { return link_getchar(tk_); }
    void before_wait() override {
        if (!linkio.unsent || linkio.unsent(tk_->channel)) link_flush(tk_);
    }

private:
    task_t* tk_;
};

// A line from the link (lineend_read): CR, CR LF, CR NUL and LF end it
// (stored as a line feed without flag), other NUL bytes are dropped; with a
// negative maximum and the flag a ";" ends it too. A gone link ends the
// line. Pending output is sent before the reader waits.
void link_getline(task_t* tk, char* buffer, int maximum, int flag) {
    TaskLink in(tk);
    line_cut[tk->id] = !lineend_read(in, lineend_state(tk), buffer, maximum, flag);
}

// One line of the input file into buffer (at most n characters, the line
// feed counted unless flag). A line ends at LF, CR LF or a bare CR; NUL
// bytes are dropped. A line longer than n comes in pieces of n characters.
// False at the end of the file.
bool file_readline(FILE* f, char* buffer, int n, int flag) {
    int len = 0, c = 0;
    bool any = false;
    while (len < n && (c = fgetc(f)) != EOF) {
        any = true;
        if (c == 0) continue;
        if (c == '\r') {
            int next = fgetc(f);
            if (next != '\n' && next != EOF) ungetc(next, f);
            c = '\n';
        }
        if (c == '\n') {
            if (!flag) buffer[len++] = '\n';
            break;
        }
        buffer[len++] = char(c);
    }
    buffer[len] = 0;
    return any;
}

// The next non-empty line of the input file (any line when the file is a
// message text, taskstate verbatim); at its end the file is closed, the
// saved input kind comes back, and the result is 0.
int file_getline(task_t* tk, char* buffer, int maximum, int flag) {
    taskstate_t* s = tk->taskstate;
    int n = std::abs(maximum);
    FILE* f = s ? s->infile : nullptr;
    buffer[0] = 0;
    if (n == 0 && f) return 1;   // no room: an empty line, the file stays
    while (f && file_readline(f, buffer, n, flag)) {
        waitfor(WF_YIELD);
        if (buffer[0] && ((s && s->verbatim) || strcmp(buffer, "\n") != 0)) return 1;
    }
    buffer[0] = 0;
    if (s) {
        s->verbatim = 0;
        if (s->infile) s_fclose(s->infile);
        s->infile = nullptr;
        tk->inkind = s->saveinkind;
    } else {
        tk->inkind = IO_NONE;
    }
    return 0;
}

// Input kind 0 ends a file batch: its output file is closed and the kinds
// saved before the batch come back.
void end_batch(task_t* tk) {
    taskstate_t* s = tk->taskstate;
    if (tk->outkind != IO_FILE || !s) return;
    if (s->outfile) s_fclose(s->outfile);
    s->outfile = nullptr;
    tk->inkind = s->saveinkind;
    tk->outkind = s->saveoutkind;
}

// Writes characters to the device of the task's output kind.
void put_device(task_t* tk, const char* text, size_t n) {
    taskstate_t* s = tk->taskstate;
    switch (tk->outkind) {
    case IO_WINDOW:
        for (size_t i = 0; i < n; i++) winputc(static_cast<unsigned char>(text[i]));
        break;
    case IO_LINK: link_put(tk, text, n); break;
    case IO_FILE:
        if (s && s->outfile) fwrite(text, 1, n, s->outfile);
        break;
    default: break;
    }
}

}  // namespace

void divert_output(FILE* f) {
    task_t* tk = current_task;
    taskstate_t* ts = tk ? tk->taskstate : nullptr;
    if (!ts) return;
    ts->outfile = f;
    ts->saveinkind = uint8_t(tk->inkind);
    ts->saveoutkind = uint8_t(tk->outkind);
    tk->inkind = IO_NONE;
    tk->outkind = IO_FILE;
    ts->continuous = 1;
}

void putv_text(const char* text, size_t n) {
    const task_t* tk = current_task;
    const bool html = tk && tk->taskstate && tk->taskstate->htmlmode == 2;
    while (n) {
        size_t k = 0;
        while (k < n && plain(static_cast<unsigned char>(text[k]), html)) k++;
        put_run(text, k);
        if (k < n) putv(static_cast<unsigned char>(text[k++]));
        text += k;
        n -= k;
    }
}

void putf(const char* format, ...) {
    char buffer[PUTF_MAX + 1];
    va_list ap;
    va_start(ap, format);
    int len = std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    if (len < 0) return;
    if (len > PUTF_MAX) {
        trace(T_ABORT, "putf", "long %.80s", buffer);
        return;
    }
    putv_text(buffer, size_t(len));
}

void putstr(const char* text) {
    if (text) putv_text(text, strlen(text));
}

void putv(int c) {
    c &= 0xFF;
    if (c == '\r') return;
    task_t* tk = current_task;
    if (!tk) return;
    taskstate_t* s = tk->taskstate;
    bool prompted = c == '\n' && s && page_prompt(tk, s);
    if (!prompted) note_interrupt(s);
    if (s && s->htmlmode == 2) {
        if (const char* entity = html_entity(c)) {
            putraw_text(entity, strlen(entity));
            return;
        }
    }
    if (c == '\n' && tk->outkind == IO_LINK) c = '\r';
    putraw(c);
}

void putraw(int c) {
    const char ch = char(c & 0xFF);
    putraw_text(&ch, 1);
}

void putraw_text(const char* text, size_t n) {
    task_t* tk = current_task;
    if (!tk || !n) return;
    // A watcher's ring may fill and make the writer wait after any
    // character: then each one goes to the device after its record.
    if (tk->monitor) {
        for (size_t i = 0; i < n; i++) {
            monrecord(static_cast<unsigned char>(text[i]), MON_OUTPUT);
            put_device(tk, text + i, 1);
        }
    } else {
        put_device(tk, text, n);
    }
    if (tk->taskstate) tk->taskstate->txbytes += uint32_t(n);
}

int getv() {
    int c = getv_or_end();
    return c < 0 ? 0 : c;
}

int getv_or_end() {
    task_t* tk = current_task;
    if (!tk) return -1;
    int c = -1;
    switch (tk->inkind) {
    case IO_WINDOW: c = getkey() & 0xFF; break;
    case IO_LINK:
        c = link_getchar(tk);
        lineend_state(tk) = false;  // read as it came: no line end pending
        break;
    case IO_FILE:
        if (tk->taskstate && tk->taskstate->infile) {
            c = fgetc(tk->taskstate->infile);
            if (c == EOF) c = -1;
        }
        break;
    default: break;
    }
    if (c < 0) return -1;
    if (tk->monitor) monrecord(c, MON_INPUT);
    if (tk->taskstate) tk->taskstate->rxbytes++;
    return c;
}

int inputwaiting() {
    task_t* tk = current_task;
    if (!tk) return 0;
    switch (tk->inkind) {
    case IO_NONE:
    case IO_FILE: return 1;
    case IO_WINDOW: return keywaiting();
    case IO_LINK: return linkio.inwaiting ? linkio.inwaiting(tk->channel) : 0;
    default: return 0;
    }
}

int outputready() {
    task_t* tk = current_task;
    if (!tk) return 0;
    switch (tk->outkind) {
    case IO_WINDOW:
    case IO_FILE: return 1;
    case IO_LINK: return linkio.txcredit && linkio.txcredit(tk->channel) > 0 ? 1 : 0;
    default: return 0;
    }
}

void flushout() {
    task_t* tk = current_task;
    if (!tk) return;
    if (tk->outkind == IO_WINDOW) window_flush();
    else if (tk->outkind == IO_LINK) link_flush(tk);
    else if (tk->outkind == IO_FILE && tk->taskstate && tk->taskstate->outfile) fflush(tk->taskstate->outfile);
}

int getline(char* buffer, int maximum, int flag) {
    task_t* tk = current_task;
    buffer[0] = 0;
    if (!tk) return 0;
    lastfunc("getline");
    taskstate_t* s = tk->taskstate;
    if (s) s->linecount = s->stopcount = 0;
    t_unlock(1);
    int result = 1;
    switch (tk->inkind) {
    case IO_NONE: end_batch(tk); break;
    case IO_WINDOW: inputline_win(buffer, maximum, flag); break;
    case IO_LINK: link_getline(tk, buffer, maximum, flag); break;
    case IO_FILE: result = file_getline(tk, buffer, maximum, flag); break;
    default: break;
    }
    size_t len = strlen(buffer);
    if (s) s->rxbytes += uint32_t(len + 1);
    tk->lastinput = utcnow();
    if (tk->monitor) {
        for (size_t i = 0; i < len && tk->monitor; i++) monrecord(static_cast<unsigned char>(buffer[i]), MON_INPUT);
        monrecord('\n', MON_INPUT);
    }
    return result;
}

int getline_cut(char* buffer, int maximum, int flag) {
    int result = getline(buffer, maximum, flag);
    task_t* tk = current_task;
    if (!tk || tk->inkind != IO_LINK) return result;
    char rest[81];
    while (line_cut[tk->id]) link_getline(tk, rest, int(sizeof rest) - 1, 1);
    return result;
}

int checkbreak() {
    waitfor(WF_SLICE);
    taskstate_t* s = curstate();
    if (!s) return 0;
    if (s->stopcount == 0 && inputwaiting() == 13) s->stopcount = 1;
    if (s->stopcount == 1) {
        puttext(156);
        s->stopcount = 2;
    }
    return s->stopcount;
}

int yesno(const char* argument) {
    lastfunc("yesno");
    puttext(155, argument ? argument : "");
    char answer[5];
    getline(answer, 4, 1);
    putv('\n');
    for (char* p = answer; *p; p++) *p = char(toupper(static_cast<unsigned char>(*p)));
    int first = static_cast<unsigned char>(answer[0]);
    if (first == 'Y' || first == 'J' || first == 'O') return 1;
    const char* paren = strchr(langtext(155), '(');
    if (first && paren && toupper(static_cast<unsigned char>(paren[1])) == first) return 1;
    if (first == 'N') return 0;
    return -1;
}

void monrecord(int c, int kind) {
    task_t* tk = current_task;
    if (!tk || !tk->monitor) return;
    uint32_t options = tk->monitor->options;
    int job = tk->taskstate ? tk->taskstate->job : 0;
    if ((job == 3 || job == 7 || job == 14) && (options & optbit('R'))) return;
    if ((job == 5 || job == 10 || job == 13) && (options & optbit('S'))) return;
    if (job == 16 && (options & optbit('D'))) return;
    if (options & uint32_t(kind)) return;
    // Wait while the ring is full; the watcher empties it every 274 ms. The
    // watcher may go away during the wait, so the buffer is looked up again.
    for (int waits = 0;; waits++) {
        monbuf_t* m = tk->monitor;
        if (!m || m->overflow) return;
        if ((m->writeidx + 1) % MONRING != m->readidx) break;
        if (waits == 21) {
            m->overflow = 1;
            return;
        }
        wdelay(282);
    }
    monbuf_t* m = tk->monitor;
    m->ring[m->writeidx] = uint8_t(c);
    m->writeidx = uint16_t((m->writeidx + 1) % MONRING);
}

}  // namespace tarn
