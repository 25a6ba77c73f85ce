// Passwords and sysop authentication: the challenge schemes, the sysop
// checks over passwd.trn and pwlist.trn, the user password list and the
// downlink terminal's automatic answers.
//
// Every check reads the answer through the task's input (it waits there,
// other tasks run meanwhile) and reports to the command and password logs.
// Secrets are copied only into local buffers, which are wiped before the
// function returns; nothing here prints or logs a password or an answer.
#include "users/password.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "connection/linkio.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "users/langtext.h"
#include "users/md2.h"
#include "users/md5.h"
#include "users/userdb.h"

namespace tarn {

namespace {

uint32_t system_random(uint32_t n) {
    if (n == 0) return 0;
    static std::random_device device;  // getrandom(2) on Linux
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(device);
}

const char* const typenames[] = {"Plover", "MD2", "MD5", ""};
constexpr const char* INACTIVE_NAME = "inactive";
constexpr int LOGINTIME_FORMAT = 10;   // "Login: %s" of a failed PRIV
constexpr int NUMERIC_LINEMAX = 12;    // a numeric challenge is shorter than this
constexpr int PLOVER_GROUPS = 6;

// Clears a buffer that held a secret; the compiler may not drop it.
void wipe(void* buffer, size_t size) { explicit_bzero(buffer, size); }

// RAII wipe of a local secret buffer.
struct Wiped {
    char* buffer;
    size_t size;
    ~Wiped() { wipe(buffer, size); }
};

// Reads one line of f without its line end into buffer (cut to size - 1);
// the full length, or -1 at the end of the file.
int readline(FILE* f, char* buffer, size_t size) {
    int length = 0, c;
    size_t stored = 0;
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == '\r') continue;
        if (stored + 1 < size) buffer[stored++] = char(c);
        length++;
    }
    if (size) buffer[stored] = 0;
    return any ? length : -1;
}

// Removes trailing characters other than letters and digits.
void trim_nonalnum(char* text) {
    size_t n = strlen(text);
    while (n && !isalnum((unsigned char)text[n - 1])) text[--n] = 0;
}

void logpw(const taskstate_t* s, const char* event) { pwlog(s->logincall, s->uplink, event); }

void logcmd(const char* text) {
    char line[81];
    tarn::fmt_text(line, sizeof line, "%s", text);
    cmdlog(line);
}

void diskwarning() {
    if (password_hooks.disk_warning) password_hooks.disk_warning();
}

// The outcome of a sysop check: the mark, both logs and the disk warning.
void sysop_result(taskstate_t* s, int ok, const char* cmdok, const char* cmdfail) {
    if (ok) {
        s->sysop = 1;
        logcmd(cmdok);
        logpw(s, "sysop ok");
        diskwarning();
    } else {
        logcmd(cmdfail);
        logpw(s, "sysop failure");
    }
}

// A copy of the user's password field that is terminated even when the
// record is damaged.
void userpassword(const user_t& u, char* buffer, size_t size) {
    size_t n = strnlen(u.password, sizeof u.password);
    if (n >= size) n = size - 1;
    memcpy(buffer, u.password, n);
    buffer[n] = 0;
}

bool haspassword(const user_t& u) { return (unsigned char)u.password[0] > PW_DISABLED; }

// The first word of text into word (size bytes); returns the rest behind
// its blanks.
const char* firstword(const char* text, char* word, size_t size) {
    while (*text == ' ') text++;
    size_t n = 0;
    while (*text && *text != ' ') {
        if (n + 1 < size) word[n++] = *text;
        text++;
    }
    word[n] = 0;
    while (*text == ' ') text++;
    return text;
}

// A random letter or digit, drawn from 0..121 until it is one.
char randomalnum() {
    for (;;) {
        int c = int(pw_random(PWGEN_DRAW));
        if (isalnum(c)) return char(c);
    }
}

// Numeric challenge: shorter than 12 characters, ")" at index 2, 3 or 4
// followed by a blank, then up to five digits. The answer is the sum of
// each digit times the password character at the digit's index, read as a
// digit.
bool numeric_answer(const char* line, const char* password, char* answer, size_t size) {
    size_t n = strlen(line);
    if (n >= size_t(NUMERIC_LINEMAX)) return false;
    for (size_t k = 2; k <= 4 && k + 1 < n; k++) {
        if (line[k] != ')' || line[k + 1] != ' ') continue;
        long sum = 0;
        for (size_t i = k + 2, digits = 0; i < n && digits < PLOVER_COUNT && isdigit((unsigned char)line[i]);
             i++, digits++)
            sum += long(line[i] - '0') * long(password[i] - '0');
        tarn::fmt_text(answer, size, "%ld\n", sum);
        return true;
    }
    return false;
}

// Reads a number of at most 3 digits behind blanks; -1 when there is none.
int smallnumber(const char*& p) {
    while (*p == ' ') p++;
    int value = 0, digits = 0;
    for (; isdigit((unsigned char)*p); p++)
        if (++digits <= 3) value = value * 10 + (*p - '0');
    return digits && digits <= 3 ? value : -1;
}

// Plover challenge: a ">" at index 5..59 followed by exactly five numbers,
// each a position 1..DOWNLINK_PWLEN of the padded password.
bool plover_positions(const char* line, int* positions) {
    size_t n = strlen(line);
    for (size_t k = 5; k <= 59 && k < n; k++) {
        if (line[k] != '>') continue;
        const char* p = line + k + 1;
        bool valid = true;
        for (int i = 0; i < PLOVER_COUNT && valid; i++) {
            positions[i] = smallnumber(p);
            valid = positions[i] >= 1 && positions[i] <= DOWNLINK_PWLEN && (i == PLOVER_COUNT - 1 || *p == ' ');
        }
        while (*p == ' ') p++;
        if (valid && !*p) return true;
    }
    return false;
}

bool plover_answer(const char* line, const char* password, char* answer, size_t size) {
    int positions[PLOVER_COUNT];
    if (!plover_positions(line, positions)) return false;
    if (size < size_t(PLOVER_GROUPS * (PLOVER_COUNT + 1) + 1)) return false;
    trace(T_REPORT, "pw", "%s", line);
    uint32_t real = pw_random(PLOVER_GROUPS);
    char* out = answer;
    for (uint32_t g = 0; g < uint32_t(PLOVER_GROUPS); g++) {
        if (g) *out++ = ' ';
        for (int i = 0; i < PLOVER_COUNT; i++)
            *out++ = g == real ? password[positions[i] - 1] : password[pw_random(DOWNLINK_PWLEN)];
    }
    *out++ = '\n';
    *out = 0;
    return true;
}

// The terminal's relay between the sysop and the downlink channel.
class Relay {
public:
    explicit Relay(const char* password) : password_(password) {}
    // Runs until the channel is gone or the sysop disconnects.
    void run();

private:
    void send(const char* text);
    void typed();
    void received(int c);

    const char* password_;
    bool armed_ = false;
    std::string line_;   // received characters of the current line
};

void Relay::send(const char* text) {
    int channel = current_task->channel;
    if (!linkio.putc || channel <= 0) return;
    for (; *text; text++) linkio.putc(channel, *text == '\n' ? '\r' : (unsigned char)*text);
    if (linkio.flush) linkio.flush(channel);
}

// A line typed by the sysop: a terminal command (":d" disconnects) or a
// line for the station, which arms the answerer when it asks for a password.
void Relay::typed() {
    char line[DOWNLINK_INPUTMAX + 1];
    line[0] = 0;
    getline(line, DOWNLINK_INPUTMAX, 1);
    if (line[0] == ':') {
        if (tolower((unsigned char)line[1]) == 'd') {
            if (password_hooks.disconnect) password_hooks.disconnect();
            current_task->channel = 0;
        }
        return;
    }
    armed_ = !strcmp(line, "pw") || !strcmp(line, "sy") || !strcmp(line, "//j");
    send(line);
    send("\n");
}

// A received character: shown to the sysop; a complete line is answered
// when the answerer is armed.
void Relay::received(int c) {
    if (c == '\r') c = '\n';
    putv(c);
    if (c != '\n') line_ += char(c);
    if (c != '\n' && line_.size() < size_t(DOWNLINK_LINEMAX)) return;
    char answer[64];
    Wiped w{answer, sizeof answer};
    if (armed_ && downlink_answer(line_.c_str(), password_, answer, sizeof answer)) {
        send(answer);
        armed_ = false;
    }
    line_.clear();
}

void Relay::run() {
    constexpr unsigned ROUND_MS = 53;
    while (current_task->channel > 0) {
        if (inputwaiting()) typed();
        int channel = current_task->channel;
        while (channel > 0 && linkio.inwaiting && linkio.getchar && linkio.inwaiting(channel)) {
            int c = linkio.getchar(channel);
            if (c < 0) break;
            received(c);
        }
        flushout();
        wdelay(ROUND_MS);
    }
}

// Makes a file that holds secrets readable by its owner only.
void owneronly(const char* name) { chmod(fsname(name).c_str(), S_IRUSR | S_IWUSR); }

}  // namespace

uint32_t (*pw_random)(uint32_t n) = &system_random;
password_hooks_t password_hooks;

const char* pw_name(int type) {
    if (type == PWTYPE_INACTIVE) return INACTIVE_NAME;
    if (type >= 0 && type < PWTYPE_MD5 + 1) return typenames[type];
    return "";
}

int pw_type(const char* text) {
    if (!text || !*text) return PWTYPE_INVALID;
    if (!strcasecmp(text, "OFF") || !strcasecmp(text, "INACTIVE")) return PWTYPE_INACTIVE;
    for (int i = 0; typenames[i][0]; i++)
        if (!strcasecmp(text, typenames[i])) return i;
    return PWTYPE_INVALID;
}

void pw_challenge(const char* password, char* numbers, size_t size, char* expected) {
    int n = int(strlen(password));
    numbers[0] = expected[0] = 0;
    if (n == 0) return;
    int positions[PLOVER_COUNT];
    for (int i = 0; i < PLOVER_COUNT; i++) {
        bool again;
        do {
            positions[i] = 1 + int(pw_random(uint32_t(n)));
            again = false;
            for (int j = 0; j < i && n >= PLOVER_COUNT; j++)
                if (positions[j] == positions[i]) again = true;
        } while (again);
    }
    size_t used = 0;
    for (int i = 0; i < PLOVER_COUNT; i++) {
        used += size_t(tarn::fmt_text(numbers + used, size - used, " %d", positions[i]));
        expected[i] = password[positions[i] - 1];
    }
    expected[PLOVER_COUNT] = 0;
}

int pw_answered(const char* expected, const char* answer) {
    return expected[0] && strstr(answer, expected) ? 1 : 0;
}

int pw_check(const char* password) {
    lastfunc("pw_check");
    if (!password || !*password) return 0;
    char numbers[PLOVER_NUMBERS], expected[PLOVER_COUNT + 1], answer[PLOVER_ANSWERMAX + 1];
    Wiped w1{expected, sizeof expected}, w2{answer, sizeof answer};
    pw_challenge(password, numbers, sizeof numbers, expected);
    putf("%s> %s\n", boxparams.boxcall, numbers);
    answer[0] = 0;
    getline(answer, PLOVER_ANSWERMAX, 1);
    return pw_answered(expected, answer);
}

int md_digest(int kind, const char* text, char* hex) {
    uint8_t digest[MD5_DIGESTLEN];
    size_t n = strlen(text);
    hex[0] = 0;
    if (kind == MD_2) {
        md2(text, n, digest);
    } else if (kind == MD_5) {
        md5(text, n, digest);
    } else {
        trace(T_SERIOUS, "genMDstring", "MD%d not implemented", kind);
        return 0;
    }
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < MD5_DIGESTLEN; i++) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    hex[2 * MD5_DIGESTLEN] = 0;
    wipe(digest, sizeof digest);
    return 1;
}

void md_challenge(int kind, const char* password, char* challenge, char* expected) {
    lastfunc("genMDstring");
    char digits[MD_DIGITS + 1];
    for (int i = 0; i < MD_DIGITS; i++) digits[i] = char('0' + pw_random(10));
    digits[MD_DIGITS] = 0;
    tarn::fmt_text(challenge, MD_CHALLENGE, "[%s]", digits);
    std::string text = std::string(digits) + password;
    md_digest(kind, text.c_str(), expected);
    wipe(text.data(), text.size());
}

int md_check(int kind, const char* password) {
    lastfunc("md_check");
    char challenge[MD_CHALLENGE], expected[MD_HEX], answer[MD_ANSWERMAX + 1];
    Wiped w1{expected, sizeof expected}, w2{answer, sizeof answer};
    md_challenge(kind, password ? password : "", challenge, expected);
    putf("%s> %s\n", boxparams.boxcall, challenge);
    answer[0] = 0;
    getline(answer, MD_ANSWERMAX, 1);
    return expected[0] && !strcasecmp(answer, expected) ? 1 : 0;
}

int userpw_check(int type, const char* password) {
    switch (type) {
    case PWTYPE_PLOVER: return pw_check(password);
    case PWTYPE_MD2: return md_check(MD_2, password);
    case PWTYPE_MD5: return md_check(MD_5, password);
    default: return 0;
    }
}

int passwd_line(int n, char* buffer, size_t size) {
    buffer[0] = 0;
    SharedFile f(PASSWD_FILE, "srt");
    if (!f) return -1;
    int length = -1;
    for (int i = 1; i <= n; i++)
        if ((length = readline(f.get(), buffer, size)) < 0) break;
    if (length < 0) wipe(buffer, size);
    return length;
}

int getpw() {
    lastfunc("getpw");
    taskstate_t* s = curstate();
    if (!s) return 0;
    char password[SYSOPPW_MAX + 1];
    Wiped w{password, sizeof password};
    int length = passwd_line(1, password, sizeof password);
    if (length > SYSOPPW_MAX) trace(T_SERIOUS, "getpw", "sysop pw %d chars", length);
    // No file or an empty line: refused at once, without a challenge.
    int ok = length > 0 && pw_check(password);
    sysop_result(s, ok, "*** PW ok", "*** PW FAILURE ***");
    return s->sysop;
}

int md_sysop(int kind) {
    lastfunc("md_sysop");
    taskstate_t* s = curstate();
    if (!s) return 0;
    char password[PASSWD_LINEMAX + 1];
    Wiped w{password, sizeof password};
    int length = passwd_line(kind == MD_2 ? 2 : 3, password, sizeof password);
    // Without a password the challenge still runs (on the time text), so
    // that the station cannot tell; it fails in any case.
    const char* used = length > 0 ? password : timestr(utcnow(), 0);
    int ok = md_check(kind, used) && length > 0;
    sysop_result(s, ok, "*** MD2/5 ok", "*** MD2/5 FAILURE ***");
    return s->sysop;
}

long pad_offset(int day, int hour, int minute) {
    long row = (long(day) * PAD_DAYMUL + minute) % PAD_ROWS;
    long column = hour % (PAD_ROWLEN - PAD_CODELEN + 1);
    if (row < 0) row += PAD_ROWS;
    if (column < 0) column += PAD_ROWLEN - PAD_CODELEN + 1;
    return row * PAD_ROWLEN + column;
}

int priv_check(const char* code, const char* file) {
    lastfunc("priv_check");
    taskstate_t* s = curstate();
    if (!code || strlen(code) != size_t(PAD_CODELEN) || !s) return 0;
    SharedFile f(file, "srt");
    if (!f) return 0;
    struct tm t;
    if (!secs_to_tm(int64_t(s->logintime) + localoffset(), &t)) return 0;
    char stored[PAD_CODELEN];
    Wiped w{stored, sizeof stored};
    if (fseek(f.get(), pad_offset(t.tm_mday, t.tm_hour, t.tm_min), SEEK_SET) != 0) return 0;
    if (fread(stored, 1, sizeof stored, f.get()) != sizeof stored) return 0;
    return memcmp(stored, code, sizeof stored) == 0 ? 1 : 0;
}

void cmd_sysop(const char* argument) {
    lastfunc("sysop");
    taskstate_t* s = curstate();
    if (!s) return;
    while (argument && *argument == ' ') argument++;
    if (argument && tolower((unsigned char)*argument) == 'o') s->sysop = 0;
    else getpw();
}

void cmd_pw(const char* argument) {
    lastfunc("pw");
    taskstate_t* s = curstate();
    if (!s) return;
    if (boxparams.userpw == 3) {
        if (haspassword(s->user)) {
            char password[sizeof s->user.password];
            Wiped w{password, sizeof password};
            userpassword(s->user, password, sizeof password);
            s->priv = uint8_t(userpw_check(s->user.loginpwtype, password));
            if (!s->priv) logpw(s, "userpw failure");
            return;
        }
        if (!s->sysop) {
            if (password_hooks.readtext) password_hooks.readtext("pwonly");
            putv('\n');
            return;
        }
    }
    cmd_sysop(argument);
}

void cmd_priv(const char* argument) {
    lastfunc("priv");
    taskstate_t* s = curstate();
    if (!s) return;
    char code[PAD_CODELEN + 2];
    Wiped w{code, sizeof code};
    // The code is the argument without trailing blanks; a longer one fails.
    const char* a = argument ? argument : "";
    while (*a == ' ') a++;
    size_t n = strlen(a);
    while (n && a[n - 1] == ' ') n--;
    if (n > size_t(PAD_CODELEN)) n = PAD_CODELEN + 1;  // too long: fails, no need to copy it
    memcpy(code, a, n);
    code[n] = 0;
    if (priv_check(code, PWLIST_FILE)) {
        s->sysop = 1;
        logcmd("******** PRIV ok");
        logpw(s, "sysop priv ok");
        diskwarning();
    } else {
        logpw(s, "sysop priv failure");
        putf("Login: %s\n", timestr(s->logintime, LOGINTIME_FORMAT));
    }
}

void cmd_md(int kind) { md_sysop(kind); }

void pwgen(const char* argument) {
    lastfunc("pwgen");
    char name[80];
    firstword(argument ? argument : "", name, sizeof name);
    bool list = !name[0] || !strcasecmp(name, USERPW_FILE);
    if (!name[0]) tarn::fmt_text(name, sizeof name, "%s", USERPW_FILE);
    SharedFile f(name, "swt");
    if (!f) {
        trace(T_SERIOUS, "pwgen", "%s not created", name);
        return;
    }
    owneronly(name);
    for (int i = 1; i <= PAD_SIZE; i++) {
        fputc(randomalnum(), f.get());
        if (list && i % USERPW_LINELEN == 0) fputc('\n', f.get());
    }
    f.close();
    trace(T_REPORT, "pwgen", "%s created", name);
}

void setpw(const char* argument) {
    lastfunc("setpw");
    taskstate_t* s = curstate();
    if (!s) return;
    char call[8], number[12];
    const char* rest = firstword(argument ? argument : "", call, sizeof call);
    firstword(rest, number, sizeof number);
    long n = strtol(number, nullptr, 10);
    if (strlen(call) > 6 || !callok(call) || n <= 0) {
        putf("Syntax: SETPW <call> <number>\n");
        return;
    }
    user_t u;
    if (!loaduser(call, u, 0)) {
        putf(ms(118), call);
        return;
    }
    SharedFile f(USERPW_FILE, "sr");
    if (!f) {
        putf("userpw.trn not found!\n");
        return;
    }
    char line[PASSWD_LINEMAX + 1];
    Wiped w{line, sizeof line};
    long lines = 0;
    while (lines < n && readline(f.get(), line, sizeof line) >= 0) lines++;
    f.close();
    if (lines < n) {
        putf("userpw.trn has only %li lines!\n", lines);
        return;
    }
    line[SETPW_MAX] = 0;
    wipe(u.password, sizeof u.password);
    memcpy(u.password, line, strlen(line));
    saveuser(u);
    int length = int(strlen(u.password));
    putf("Using %s-PW for login, %s-PW for S&F. ", pw_name(u.loginpwtype), pw_name(u.sfpwtype));
    putf(ms(132), length);
    char event[40];
    tarn::fmt_text(event, sizeof event, "pw set to %i char", length);
    pwlog(u.call, s->uplink, event);
    wipe(u.password, sizeof u.password);
    loaduser(s->logincall, s->user, 0);
}

void downlink(const char* argument) {
    lastfunc("downlink");
    taskstate_t* s = curstate();
    if (!s) return;
    char destination[80], call[20];
    const char* a = argument ? argument : "";
    while (*a == ' ') a++;
    tarn::fmt_text(destination, sizeof destination, "%.*s", int(sizeof destination - 1), a);
    for (char* p = destination; *p; p++) *p = char(toupper((unsigned char)*p));
    size_t n = strcspn(destination, " -");
    tarn::fmt_text(call, sizeof call, "%.*s", int(n < sizeof call - 1 ? n : sizeof call - 1), destination);
    putf("Downlink to %s setup...\n\n", call);
    char own[16];
    tarn::fmt_text(own, sizeof own, "%s", s->logincall);
    if (!password_hooks.makeconn || !password_hooks.makeconn(own, destination)) {
        putf(">>> Failure with %s\n", call);
        return;
    }
    putf(">>> Connected to %s\n", call);
    char password[DOWNLINK_PWLEN + 1];
    Wiped w{password, sizeof password};
    downlink_password(call, password);
    Relay(password).run();
    putf(">>> Disconnected from %s\n", call);
}

void downlink_password(const char* call, char* password) {
    lastfunc("downlink_password");
    char line[PASSWD_LINEMAX + 1], first[PASSWD_LINEMAX + 1];
    Wiped w1{line, sizeof line}, w2{first, sizeof first};
    first[0] = password[0] = 0;
    SharedFile f(PASSWD_FILE, "srt");
    bool found = false;
    if (f && readline(f.get(), first, sizeof first) >= 0) {
        trim_nonalnum(first);
        // Lines 2 and 3 are the digest passwords; the pairs follow.
        for (int i = 0; i < 2 && readline(f.get(), line, sizeof line) >= 0; i++) {}
        while (!found && readline(f.get(), line, sizeof line) >= 0) {
            trim_nonalnum(line);
            bool match = line[0] && strcasestr(call, line);
            if (readline(f.get(), line, sizeof line) < 0) break;
            if (match) {
                trim_nonalnum(line);
                tarn::fmt_text(password, DOWNLINK_PWLEN + 1, "%.*s", DOWNLINK_PWLEN, line);
                found = true;
            }
        }
    }
    if (!found) tarn::fmt_text(password, DOWNLINK_PWLEN + 1, "%.*s", DOWNLINK_PWLEN, first);
    size_t n = strlen(password);
    memset(password + n, '0', size_t(DOWNLINK_PWLEN) - n);
    password[DOWNLINK_PWLEN] = 0;
}

int downlink_answer(const char* line, const char* password, char* answer, size_t size) {
    if (strlen(password) < size_t(DOWNLINK_PWLEN)) return 0;  // not a padded password
    if (numeric_answer(line, password, answer, size)) return 1;
    if (plover_answer(line, password, answer, size)) return 1;
    return 0;
}

}  // namespace tarn
