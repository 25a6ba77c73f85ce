// The language table, text lookup, and loading and unloading of texts.
//
// All blocks are global task-memory blocks (names beginning with "*"), so
// they survive the task that happened to build them: "*msd" for the
// speech.trn table and the language table, "*msp" for a language's pointer
// table and "*msg" for the block that holds all its texts back to back. The
// first pointer of a pointer table always points to the start of the text
// block, so the two blocks are all there is to free.
//
// The generation number is never 0 once a table was built, so a cached
// generation of 0 (ALTER SPEECH) always makes a task look its language up.
#include "users/langtext.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <span>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/ticks.h"
#include "kernel/trace.h"
#include "users/embedinstall.h"

namespace tarn {

namespace {

struct langstate_t {
    speechline_t* speech = nullptr;   // SPEECH_MAXLINES entries
    int speechcount = 0;
    language_t* langs = nullptr;      // MSG_MAXLANG entries
    int count = 0;
    uint16_t generation = 0;
};

langstate_t table;

// Cache of the tasks that have no mailbox state (system tasks, the scheduler).
int16_t notask_index = -1;
int16_t notask_generation = 0;

// Default content of speech.trn: code, then the prefixes (amateur calls) or
// country abbreviations (CB), as the sysop would write it.
const char* const speech_ham[] = {
    "GB A EI G K M N VE VK W",
    "CT CS CT CU PY",
    "DL DB DC DD DEU DF DG DH DJ DK DL DM DN DO OE HB IN3 IW3",
    "EA EA EB EC ED XE LU CE",
    "FF F ON 3A 3C VE2 VA2 VE9 T",
    "HA HA HG",
    "HRV 9A T9 Z3",
    "I I HV",
    "JA JA JD JE JF JG JH JI JK JL JM JN JO JP JQ JR JS 7K 7L 7M 7N 8J 8K 8L 8M 8N",
    "LX LX",
    "NL PD PE PA PB PI",
    "OK OK",
    "OM OM",
    "PL SN SO SP SQ SR 3Z HF",
    "RUS R U EW EX EY EZ",
    "S5 S5 SVN SI",
    "TA TA",
    "TRK", "BAD", "BAY", "BW", "KL", "PF", "DLA",
};

const char* const speech_cb[] = {
    "GB AUS UK ENG SCO USA",
    "CT POR",
    "DL D DB DC DD DEU DF DG DH DJ DK DL DM DN DO AT HE",
    "EA ESP SPA",
    "FF FRA",
    "HA HUN",
    "HRV CRO",
    "I ITA IT",
    "JA JAP",
    "LX LUX",
    "NL NL BEL",
    "OK CZ",
    "OM",
    "PL POL",
    "RUS RUS",
    "S5 SLO",
    "TA TUR",
    "TRK", "BAD", "BAY", "BW", "KL", "PF", "DLA",
};

char upper(char c) { return char(std::toupper((unsigned char)c)); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Copies at most max characters of src (and a NUL) into dst, upper-cased.
void copy_upper(char* dst, const char* src, size_t max) {
    size_t i = 0;
    for (; i < max && src[i]; ++i) dst[i] = upper(src[i]);
    dst[i] = 0;
}

// Copies at most max characters of src and a NUL.
void copy_bounded(char* dst, const char* src, size_t max) {
    size_t n = strnlen(src, max);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

void bump_generation() {
    if (++table.generation == 0) table.generation = 1;
}

void free_texts(language_t& lang) {
    if (!lang.texts) return;
    t_free(lang.texts[0]);
    t_free(lang.texts);
    lang.texts = nullptr;
}

void free_languages() {
    for (int i = 0; i < table.count; ++i) free_texts(table.langs[i]);
    if (table.langs) t_free(table.langs);
    table.langs = nullptr;
    table.count = 0;
}

// --- speech.trn ---------------------------------------------------------

FILE* open_speech() {
    FILE* f = s_fopen(SPEECH_FILE, "srt");
    if (f) return f;
    f = s_fopen(SPEECH_FILE, "sat");
    if (f) {
        bool cb = boxparams.callformat != 0;
        for (const char* line : cb ? std::span<const char* const>(speech_cb) : std::span<const char* const>(speech_ham)) {
            std::fputs(line, f);
            std::fputs("\r\n", f);
        }
        s_fclose(f);
        trace(T_SERIOUS, "msg_search", cb ? "speech.trn (cb) created" : "speech.trn (ham) created");
    }
    return s_fopen(SPEECH_FILE, "srt");
}

// Parses one line (not a comment) into out; false when nothing is left.
bool parse_speechline(char* line, speechline_t& out) {
    if (char* semi = std::strchr(line, ';')) *semi = 0;
    size_t len = std::strlen(line);
    while (len > 0 && (unsigned char)line[len - 1] <= 32) line[--len] = 0;
    if (len == 0) return false;
    for (size_t i = 0; i < len; ++i) line[i] = upper(line[i]);

    char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    const char* word = p;
    size_t wordlen;
    if (*p == '"') {
        word = ++p;
        while (*p && *p != '"') ++p;
        wordlen = size_t(p - word);
        if (*p == '"') ++p;
    } else {
        while ((unsigned char)*p > 32 && *p != '@' && *p != 127) ++p;
        wordlen = size_t(p - word);
    }
    copy_bounded(out.code, word, wordlen < MSG_CODELEN ? wordlen : MSG_CODELEN);
    while (*p == ' ' || *p == '\t') ++p;

    char rest[SPEECH_LINEMAX + 1];
    size_t r = 0;
    for (; *p && r < SPEECH_LINEMAX; ++p)
        if (*p != '\r' && *p != '\n') rest[r++] = *p;
    rest[r] = 0;
    tarn::fmt_text(out.prefixes, sizeof out.prefixes, " %.*s", MSG_PREFIXLEN - 1, r ? rest : "NONE");
    return true;
}

// Reads the lines of speech.trn into a fresh table; false when no room.
bool read_speech(FILE* f) {
    if (table.speech) t_free(table.speech);
    table.speechcount = 0;
    table.speech = static_cast<speechline_t*>(t_malloc(SPEECH_MAXLINES * sizeof(speechline_t), "*msd"));
    if (!table.speech) return false;

    char line[SPEECH_LINEMAX + 1];
    int lineno = 0;
    bool full = false;
    while (msg_readline(f, line, SPEECH_LINEMAX) >= 0) {
        if (line[0] == ';') continue;
        ++lineno;
        speechline_t entry;
        if (!parse_speechline(line, entry)) {
            trace(T_SERIOUS, "msg_search", "speech.trn has corrupt format, line %d", lineno);
            continue;
        }
        if (table.speechcount == SPEECH_MAXLINES) {
            if (!full) trace(T_SERIOUS, "msg_search", "speech.trn: more than %d lines, line %d and later ignored",
                             SPEECH_MAXLINES, lineno);
            full = true;
            continue;
        }
        table.speech[table.speechcount++] = entry;
    }
    return true;
}

const speechline_t* find_speechline(const char* code) {
    for (int i = 0; i < table.speechcount; ++i)
        if (std::strcmp(table.speech[i].code, code) == 0) return &table.speech[i];
    return nullptr;
}

// --- the msg directory --------------------------------------------------

// The language code of a directory entry, or false when it is no language file.
bool language_file(const char* name, char* code) {
    if (!strcasestr(name, "messages")) return false;
    const char* dot = std::strrchr(name, '.');
    if (!dot) return false;
    const char* ext = dot + 1;
    if (strcasecmp(ext, "bak") == 0 || !is_letter(ext[0])) return false;
    copy_upper(code, ext, MSG_CODELEN);
    return true;
}

void read_description(const char* name, language_t& lang) {
    // The file name with its extension cut after MSG_CODELEN characters.
    const char* dot = std::strrchr(name, '.');
    char path[300];
    tarn::fmt_text(path, sizeof path, "%s/%.*s.%.*s", MSG_DIR, int(dot - name) > 200 ? 200 : int(dot - name), name,
                   MSG_CODELEN, dot + 1);
    char line[MSG_DESCMAX + 1] = "";
    if (FILE* f = s_fopen(path, "srt")) {
        int len = msg_readline(f, line, MSG_DESCMAX);
        while (len > 0 && line[len - 1] == '\r') line[--len] = 0;
        if (len < 0) line[0] = 0;
        s_fclose(f);
    }
    if (line[0]) {
        lang.description[0] = ' ';
        copy_upper(lang.description + 1, line, MSG_DESCLEN - 1);
    } else {
        copy_bounded(lang.description, lang.code, MSG_CODELEN);
    }
}

void scan_languages() {
    DIR* dir = opendir(MSG_DIR);
    if (!dir) return;
    free_languages();
    table.langs = static_cast<language_t*>(t_malloc(MSG_MAXLANG * sizeof(language_t), "*msd"));
    if (!table.langs) {
        closedir(dir);
        return;
    }
    while (dirent* e = readdir(dir)) {
        language_t& lang = table.langs[table.count];
        std::memset(&lang, 0, sizeof lang);
        if (!language_file(e->d_name, lang.code)) continue;
        if (const speechline_t* line = find_speechline(lang.code)) {
            copy_bounded(lang.prefixes, line->prefixes, MSG_PREFIXLEN);
        } else {
            trace(T_SERIOUS, "msg_search", "%s not defined in speech.trn", lang.code);
            std::strcpy(lang.prefixes, " NONE");
        }
        read_description(e->d_name, lang);
        if (++table.count == MSG_MAXLANG) {
            trace(T_SERIOUS, "msg_search", "too many languages");
            break;
        }
    }
    closedir(dir);
}

// --- lookup helpers -----------------------------------------------------

int find_code(const char* code) {
    for (int i = 0; i < table.count; ++i)
        if (std::strcmp(table.langs[i].code, code) == 0) return i;
    return -1;
}

// Whether probe (n characters) occurs in prefixes, ignoring case, as a whole
// list item beginning: the character behind it is no letter or digit.
bool prefix_match(const char* prefixes, const char* probe, size_t n) {
    for (const char* p = prefixes; *p; ++p) {
        if (strncasecmp(p, probe, n) == 0 && !is_alnum(p[n])) return true;
    }
    return false;
}

// The language code of a user record's speech field (not always terminated).
void speech_code(const char* speech, char* code) { copy_bounded(code, speech ? speech : "", MSG_CODELEN); }

// Index of a loaded language for code: its own, else GB's, else DL's; -1 when
// none of them can be loaded.
int loaded_language(const char* code, int index) {
    if (!table.langs[index].texts) msg_load(code);
    if (table.langs[index].texts) return index;
    for (const char* fallback : {"GB", "DL"}) {
        int i = find_code(fallback);
        if (i < 0 || i == index) continue;
        if (!table.langs[i].texts) msg_load(fallback);
        if (table.langs[i].texts) return i;
    }
    return -1;
}

}  // namespace

// --- interface ----------------------------------------------------------

void msg_search() {
    lastfunc("msg_search");
    FILE* f = open_speech();
    if (!f) {
        trace(T_SERIOUS, "msg_search", "speech.trn fatal error");
        return;
    }
    if (read_speech(f)) scan_languages();
    s_fclose(f);
    bump_generation();
}

int msg_speechidx(const char* code) {
    lastfunc("msg_speechidx");
    if (table.count == 0) msg_search();
    if (!code) code = "";
    for (const char* c : {code, "GB", "DL"}) {
        int i = find_code(c);
        if (i >= 0) return i;
    }
    return -1;
}

int msg_isspeech(const char* code) {
    lastfunc("msg_isspeech");
    if (!code || !*code) return 0;
    if (table.count == 0) msg_search();
    for (int i = 0; i < table.count; ++i)
        if (strcasecmp(table.langs[i].code, code) == 0) return 1;
    return 0;
}

const char* msg_callspeech(const char* call) {
    lastfunc("msg_callspeech");
    static char result[MSG_CODELEN + 1];
    if (!call || !*call) return "??";
    if (table.count == 0) msg_search();
    char probe[MSG_CODELEN + 2] = " ";
    copy_bounded(probe + 1, call, MSG_CODELEN);
    size_t known = std::strlen(probe) - 1;
    for (size_t len = known; len >= 1; --len) {
        for (int i = 0; i < table.count; ++i) {
            const language_t& lang = table.langs[i];
            if (prefix_match(lang.prefixes, probe, len + 1) || std::strcmp(lang.code, call) == 0) {
                copy_bounded(result, lang.code, MSG_CODELEN);
                return result;
            }
        }
    }
    return "??";
}

int msg_load(const char* code) {
    lastfunc("msg_load");
    if (!code) code = "";
    int index = msg_speechidx(code);
    if (index < 0) {
        trace(T_REPORT, "msg_load", "%s: %d lines", code, 0);
        return -1;
    }
    language_t& lang = table.langs[index];
    char path[40];
    tarn::fmt_text(path, sizeof path, "%s%s", MSG_FILEPREFIX, lang.code);
    for (char* p = path; *p; ++p) *p = char(std::tolower((unsigned char)*p));
    FILE* f = s_fopen(path, "srt");
    if (!f) {
        trace(T_REPORT, "msg_load", "%s: %d lines", code, 0);
        return index;
    }
    free_texts(lang);

    // Every text is shorter than its line, so the file's size holds them all;
    // two more bytes hold the "_" of the missing texts.
    struct stat st;
    size_t size = fstat(fileno(f), &st) == 0 && st.st_size > 0 ? size_t(st.st_size) : 0;
    char** texts = static_cast<char**>(t_malloc(MSG_TEXTS * sizeof(char*), "*msp"));
    char* block = texts ? static_cast<char*>(t_malloc(size + 2, "*msg")) : nullptr;
    if (!block) {
        if (texts) t_free(texts);
        s_fclose(f);
        return index;
    }

    char* p = block;
    size_t room = size;
    int n = 0;
    for (; n < MSG_TEXTS && room > 0; ++n) {
        int len = msg_nexttext(f, p, room);
        if (len == 0) break;
        texts[n] = p;
        p += len;
        room -= size_t(len);
    }
    s_fclose(f);
    if (n < MSG_TEXTS) {
        trace(T_SERIOUS, "msg_load", "%s: %d lines missing", lang.code, MSG_TEXTS - n);
        p[0] = '_';
        p[1] = 0;
        for (int i = n; i < MSG_TEXTS; ++i) texts[i] = p;
    }
    for (int i = 0; i < n; ++i) {
        size_t fit = format_fit(texts[i], msg_arguments[i]);
        if (texts[i][fit] == 0) continue;
        texts[i][fit] = 0;
        trace(T_SERIOUS, "msg_load", "%s: text %d cut, its %% conversions do not fit", lang.code, i);
    }
    lang.texts = texts;
    lang.lastuse = ticks();
    trace(T_REPORT, "msg_load", "%s: %d lines", lang.code, MSG_TEXTS);
    return index;
}

const char* ms_lookup(int n, const char* speech, int16_t& index, int16_t& generation) {
    if (n != MS_FILELANG && (n < 0 || n >= MSG_TEXTS)) {
        trace(T_SERIOUS, "ms", "text %d does not exist", n);
        return "";
    }
    char code[MSG_CODELEN + 1];
    speech_code(speech, code);
    bool stale = uint16_t(generation) != table.generation || index < 0 || index >= table.count ||
                 !table.langs[index].texts;
    if (stale) {
        int i = msg_speechidx(code);
        if (i < 0) {
            trace(T_ABORT, "ms", "no msg file ('msg/messages.gb' must exist)");
            return "";
        }
        i = loaded_language(code, i);
        if (i < 0) return "";
        index = int16_t(i);
        generation = int16_t(table.generation);
    }
    language_t& lang = table.langs[index];
    lang.lastuse = ticks();
    if (n != MS_FILELANG) return lang.texts[n];

    static char filelang[MSG_CODELEN + 1];
    if (const char* paren = std::strchr(lang.prefixes, '(')) {
        size_t i = 0;
        for (; i < MSG_CODELEN && (unsigned char)paren[1 + i] > ')'; ++i) filelang[i] = paren[1 + i];
        filelang[i] = 0;
    } else {
        std::strcpy(filelang, code);
    }
    return filelang;
}

const char* ms(int n) {
    lastfunc("ms");
    if (taskstate_t* s = curstate()) return ms_lookup(n, s->user.speech, s->langindex, s->langgen);
    return ms_lookup(n, "", notask_index, notask_generation);
}

void msg_invalidate() {
    if (taskstate_t* s = curstate()) s->langgen = 0;
    notask_generation = 0;
}

void msg_dealloc(int reload) {
    lastfunc("msg_dealloc");
    if (reload) {
        for (int i = 0; i < table.count; ++i) free_texts(table.langs[i]);
        msg_search();
        trace(T_REPORT, "msg_dealloc", "new messages");
    }
    uint32_t now = ticks();
    for (int i = 0; i < table.count; ++i) {
        language_t& lang = table.langs[i];
        if (!lang.texts || uint32_t(now - lang.lastuse) <= MSG_IDLETICKS) continue;
        free_texts(lang);
        bump_generation();
        trace(T_REPORT, "msg_dealloc", "%s remove", lang.code);
    }
}

std::string msg_list() {
    std::string text;
    char line[MSG_CODELEN + MSG_DESCLEN + MSG_PREFIXLEN + 16];
    for (int i = 0; i < table.count; ++i) {
        const language_t& lang = table.langs[i];
        tarn::fmt_text(line, sizeof line, "%3s: %s (%s )\n", lang.code, lang.description, lang.prefixes);
        text += line;
    }
    return text;
}

int msg_count(int limit) { return limit ? MSG_MAXLANG : table.count; }

int msg_install() { return install_missing(MSG_FILEPREFIX); }

const language_t* msg_language(int index) {
    return index >= 0 && index < table.count ? &table.langs[index] : nullptr;
}

uint16_t msg_generation() { return table.generation; }

void msg_reset() {
    free_languages();
    if (table.speech) t_free(table.speech);
    table = langstate_t{};
    notask_index = -1;
    notask_generation = 0;
}

}  // namespace tarn
