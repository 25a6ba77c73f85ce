// Help lookup and the help index.
//
// A lookup reads the small index from its start and compares subject
// names; only the subject shown is read from the help file, by its offset.
// Links are followed by starting the index walk again with the target, at
// most HELP_MAXLINKS times, so two subjects that name each other end with a
// trace instead of a loop. Nothing read from either file is trusted: names
// are cut to their field, a bad index line is passed over, an offset that
// cannot be reached shows nothing.
#include "users/help.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/userio.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/fileutil.h"
#include "util/textscan.h"
#include "users/langfile.h"
#include "users/langtext.h"

namespace tarn {

namespace {

constexpr const char* HELP_ALL = "ALL";
constexpr const char* HELP_INDEX = "INDEX";
constexpr const char* HELP_DEFAULT = "HELP";
constexpr const char* const FALLBACK_LANGUAGES[] = {"GB", "DL"};

bool subject_line(const char* piece) { return piece[0] == '\\' && piece[1] == '\\'; }
bool line_ended(const char* piece) { return std::strchr(piece, '\n') != nullptr; }

// Reads the next piece of f into h.line; false at the end of the file.
bool read_piece(helpfile_t& h, FILE* f) { return std::fgets(h.line, sizeof h.line, f) != nullptr; }

// The subject name of a subject line (after the back slashes): up to the
// first blank or control character, at most HELP_NAMEMAX characters.
void subject_name(const char* piece, char (&name)[HELP_NAMELEN]) {
    int n = 0;
    for (const char* p = piece + 2; static_cast<unsigned char>(*p) > ' ' && n < HELP_NAMEMAX; p++) name[n++] = *p;
    name[n] = 0;
}

// Next subject of the index: name and offset. Lines that do not read as
// "name offset" are passed over. False at the end of the index.
bool next_subject(helpfile_t& h, char (&name)[HELP_NAMELEN], long& offset) {
    FILE* f = h.index;
    while (read_piece(h, f)) {
        if (!line_ended(h.line)) {  // not an index line of ours: pass the rest of it
            while (read_piece(h, f) && !line_ended(h.line)) {
            }
            continue;
        }
        const char* rest = nexttoken(h.line, name, HELP_NAMEMAX);
        char* end = nullptr;
        offset = std::strtol(rest, &end, 10);
        if (name[0] && end != rest && offset >= 0) return true;
    }
    return false;
}

void rewind_index(helpfile_t& h) { std::fseek(h.index, h.first, SEEK_SET); }

void close_help(helpfile_t& h) { h.close(); }

void close_index(helpfile_t& h) {
    if (h.index) s_fclose(h.index);
    h.index = nullptr;
}

// The index is stale when its first line does not give the help file's
// size, or when the help file was changed after the index was written.
bool index_current(helpfile_t& h) {
    FILE* f = h.index;
    if (!read_piece(h, f)) return false;
    char* end = nullptr;
    long size = std::strtol(h.line, &end, 10);
    if (end == h.line || size != filesize(h.helpname)) return false;
    return filetime(h.helpname) <= filetime(h.indexname);
}

// Copies text into out with its first '.' as a blank.
void dotted_title(const char* text, std::string& out) {
    std::string s = text;
    size_t dot = s.find('.');
    if (dot != std::string::npos) s[dot] = ' ';
    out += s;
}

// Prints one subject: the title between colon lines, then its text up to
// the next subject line. False when the user stopped the output.
bool show_subject(helpfile_t& h, const char* prefix, const char* name, long offset) {
    std::string title;
    dotted_title(prefix, title);
    dotted_title(name, title);
    std::string colons(title.size() + 6, ':');
    putv('\n');
    putstr((colons + "\n:: " + title + " ::\n" + colons + "\n").c_str());
    FILE* f = h.help;
    if (std::fseek(f, offset, SEEK_SET) != 0) return true;
    bool at_start = true;
    while (read_piece(h, f)) {
        if (at_start && subject_line(h.line)) break;
        at_start = line_ended(h.line);
        // A CR LF help file prints like an LF one.
        size_t len = std::strlen(h.line);
        if (len >= 2 && h.line[len - 2] == '\r' && h.line[len - 1] == '\n') {
            h.line[len - 2] = '\n';
            h.line[len - 1] = 0;
        }
        putstr(h.line);
        if (checkbreak()) return false;
    }
    return true;
}

// Splits text at its first blank, or else at its first '.', into word and
// second part (empty when neither occurs).
void split(const char* text, char (&word)[HELP_NAMELEN], char (&second)[HELP_NAMELEN]) {
    const char* sep = std::strchr(text, ' ');
    if (!sep) sep = std::strchr(text, '.');
    size_t n = sep ? size_t(sep - text) : std::strlen(text);
    if (n >= sizeof word) n = sizeof word - 1;
    std::memcpy(word, text, n);
    word[n] = 0;
    second[0] = 0;
    if (sep) {
        const char* s = sep + 1;
        while (*s == ' ') s++;
        nexttoken(s, second, HELP_NAMELEN - 1);
    }
}

bool begins(const char* text, const char* start) { return std::strncmp(text, start, std::strlen(start)) == 0; }

// HELP INDEX [start]: the subject names (links under their own name).
void list_index(helpfile_t& h, const char* start) {
    putf(ms(157), 0);
    char name[HELP_NAMELEN];
    long offset;
    int printed = 0;
    while (next_subject(h, name, offset)) {
        subst(name, '=', 0);
        if (start[0] && !begins(name, start)) continue;
        putf("%-19s", name);
        printed++;
        putv(printed % HELP_INDEXCOLUMNS == 0 ? '\n' : ' ');
        if (checkbreak()) break;
    }
    putv('\n');
}

bool open_any(helpfile_t& h) {
    char code[MSG_CODELEN + 1];
    tarn::fmt_text(code, sizeof code, "%.*s", MSG_CODELEN, ms(MS_FILELANG));
    if (help_open(h, code)) return true;
    for (const char* fallback : FALLBACK_LANGUAGES)
        if (help_open(h, fallback)) return true;
    return false;
}

}  // namespace

int help_open(helpfile_t& h, const char* code) {
    lastfunc("help_open");
    close_help(h);
    char lower[MSG_CODELEN + 1];
    tarn::fmt_text(lower, sizeof lower, "%.*s", MSG_CODELEN, code ? code : "");
    ascii_lowcase(lower);
    // A code is a file extension: never a path.
    if (!lower[0]) return 0;
    for (const char* p = lower; *p; p++)
        if (!ascii_isalnum(*p)) return 0;
    tarn::fmt_text(h.helpname, sizeof h.helpname, "%s%s", HELP_FILEPREFIX, lower);
    tarn::fmt_text(h.indexname, sizeof h.indexname, "%s%s", HELPIDX_FILEPREFIX, lower);
    h.help = s_fopen(h.helpname, "srt");
    if (!h.help) return 0;
    h.index = s_fopen(h.indexname, "srb");
    if (h.index && !index_current(h)) close_index(h);
    if (!h.index && !helpindex(h)) {
        close_help(h);
        return 0;
    }
    std::rewind(h.index);
    // Past the size line: the index stands at its first subject.
    while (read_piece(h, h.index) && !line_ended(h.line)) {
    }
    h.first = std::ftell(h.index);
    return 1;
}

int helpindex(helpfile_t& h) {
    lastfunc("helpindex");
    close_index(h);
    FILE* help = h.help;
    if (!help) return 0;
    std::string scratch = std::string(h.indexname) + HELPIDX_SCRATCH;
    FILE* f = s_fopen(scratch.c_str(), "sw+t");
    if (!f) {
        trace(T_SERIOUS, "helpindex", "fopen %s", scratch.c_str());
        return 0;
    }
    s_fsetopt(f, SOPT_DELETE_ON_KILL);
    std::fprintf(f, "%ld\n", filesize(h.helpname));
    std::rewind(help);
    int subjects = 0;
    bool at_start = true;
    while (read_piece(h, help)) {
        bool starts = at_start && subject_line(h.line);
        at_start = line_ended(h.line);
        if (!starts) continue;
        char name[HELP_NAMELEN];
        subject_name(h.line, name);
        // The subject's text begins on the line after the whole subject line.
        while (!at_start && read_piece(h, help)) at_start = line_ended(h.line);
        if (!name[0]) continue;
        std::fprintf(f, "%1.37s %ld\n", name, std::ftell(help));
        subjects++;
    }
    bool ok = std::fflush(f) == 0 && !std::ferror(f) && !std::ferror(help);
    s_fclose(f);
    if (!ok || s_rename(scratch.c_str(), h.indexname) != 0) {
        trace(T_SERIOUS, "helpindex", "write %s", h.indexname);
        s_remove(scratch.c_str());
        return 0;
    }
    h.index = s_fopen(h.indexname, "srb");
    if (!h.index) return 0;
    trace(T_LOG, "helpindex", "%d subjects in %s", subjects, h.helpname);
    return 1;
}

void dohelp(helpfile_t& h, const char* text) {
    lastfunc("dohelp");
    bool all = text && std::strcmp(text, HELP_ALL) == 0;
    char word[HELP_NAMELEN] = "", second[HELP_NAMELEN] = "";
    if (!all) split(text ? text : "", word, second);
    if (!all && !word[0]) std::strcpy(word, HELP_DEFAULT);
    if (!open_any(h)) {
        putf(ms(112), 0);
        std::string missing = ms(112);
        rm_crlf(missing.data());
        trace(T_SERIOUS, "dohelp", "%s", missing.c_str());
        return;
    }
    if (!all && std::strlen(word) <= std::strlen(HELP_INDEX) && begins(HELP_INDEX, word)) {
        list_index(h, second);
        return;
    }
    char prefix[HELP_NAMELEN + 8] = "";
    char name[HELP_NAMELEN];
    long offset;
    int links = 0;
    bool shown = false;
    while (next_subject(h, name, offset)) {
        if (!all) {
            if (!begins(name, word)) continue;
            if (second[0]) {
                const char* dot = std::strchr(name, '.');
                if (!dot || !begins(dot + 1, second)) continue;
            }
        }
        if (char* eq = std::strchr(name, '=')) {
            if (all) continue;
            *eq = 0;
            tarn::fmt_text(prefix, sizeof prefix, "%s -> ", name);
            split(eq + 1, word, second);
            subst1(word, '.', 0);
            if (++links > HELP_MAXLINKS) {
                trace(T_SERIOUS, "help", "cyclic link %s.%s", word, second);
                break;
            }
            rewind_index(h);
            continue;
        }
        shown = true;
        bool going = show_subject(h, prefix, name, offset);
        if (!all || !going) break;
    }
    if (!shown) putf(ms(158), word, second[0] ? second : "*");
}

void help(const char* argument) {
    lastfunc("help");
    char text[HELP_NAMELEN * 2];
    tarn::fmt_text(text, sizeof text, "%.*s", int(sizeof text - 1), argument ? argument : "");
    char* p = text;
    while (*p == ' ') p++;
    cut_blank(p);
    ascii_upcase(p);
    helpfile_t h;
    dohelp(h, p);
}

}  // namespace tarn
