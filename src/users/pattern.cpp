// Pattern search: compiling, matching and the file search.
//
// The compiler writes the program of users/pattern.h and refuses what does
// not fit its 198 bytes. A class member that is the byte 9 itself is stored
// as the range 9-9, so that it cannot be taken for a range marker.
//
// The matcher never trusts the program it is given: it parses the bytes into
// an element list first (a malformed program matches nothing) and then runs
// the elements as a set of positions over the text. Every element consumes
// at most one character, so the set of program positions reachable after
// each character is all there is to remember, and a pattern like
// a*a*a*a*...b costs no more than a plain one.
#include "users/pattern.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "connection/cmdoptions.h"
#include "util/textscan.h"
#include "users/langtext.h"

namespace tarn {

namespace {

constexpr int GREP_BUFSIZE = 4096;
constexpr int GREP_LINEMAX = 257;
constexpr int GREP_YIELD_LINES = 50;
constexpr int MSG_CANNOTOPEN = 172;
constexpr uint8_t MARKER = 1;
// Program bytes that make a pattern: a special element, or a control
// character of the pattern text.
constexpr uint8_t SPECIAL_FIRST = 2, SPECIAL_LAST = 13;   // the byte in front of the text that "^" cannot match

void put(const listsink_t* out, const char* text) {
    if (out && out->put) out->put(text);
}

// ---------------------------------------------------------------------------
// Compiler

class Compiler {
public:
    explicit Compiler(char* program) : prog_(reinterpret_cast<uint8_t*>(program)) {}

    // Translates the pattern text s[0..len). False for an invalid pattern or
    // one whose program does not fit.
    bool translate(const char* s, size_t len) {
        for (size_t i = 0; i < len; i++) {
            const uint8_t c = uint8_t(s[i]);
            switch (c) {
            case '^': if (!emit(PC_BOL)) return false; last_ = -1; break;
            case '$': if (!emit(PC_EOL)) return false; last_ = -1; break;
            case '.': last_ = int(n_); if (!emit(PC_ANY)) return false; break;
            case '*':
            case '+': if (!repeat(c == '*' ? PC_STAR : PC_PLUS)) return false; break;
            case '[': if (!klass(s, len, i)) return false; break;
            case '\\': {
                // A back slash at the very end is a literal back slash.
                uint8_t lit = i + 1 < len ? uint8_t(s[++i]) : uint8_t('\\');
                last_ = int(n_);
                if (!emit(PC_CHAR) || !emit(lit)) return false;
                break;
            }
            default:
                last_ = int(n_);
                if (!emit(PC_CHAR) || !emit(c)) return false;
            }
        }
        prog_[n_++] = PC_END;  // emit() kept room for these two
        prog_[n_++] = 0;
        return true;
    }

    size_t length() const { return n_; }

private:
    // Room for k more bytes, keeping two for the closing 14 and 0.
    bool room(size_t k) const { return n_ + k + 2 <= size_t(PATTERN_PROGSIZE); }
    bool emit(uint8_t b) {
        if (!room(1)) return false;
        prog_[n_++] = b;
        return true;
    }

    // Puts code in front of the last element and 14 behind it.
    bool repeat(uint8_t code) {
        if (last_ < 0 || !room(2)) return false;
        std::memmove(prog_ + last_ + 1, prog_ + last_, n_ - size_t(last_));
        prog_[last_] = code;
        n_++;
        prog_[n_++] = PC_END;
        last_ = -1;
        return true;
    }

    bool member(uint8_t c) {
        if (c == PC_RANGE) return emit(PC_RANGE) && emit(c) && emit(c);
        return emit(c);
    }

    // The class starting at s[i] == '['; leaves i on its ']'.
    bool klass(const char* s, size_t len, size_t& i) {
        last_ = int(n_);
        i++;
        uint8_t code = PC_CLASS;
        if (i < len && s[i] == '^') {
            code = PC_NCLASS;
            i++;
        }
        const size_t start = n_;
        if (!emit(code) || !emit(0)) return false;
        // Reads one member character at s[j], taking "\" literally; false at the end.
        auto take = [&](size_t& j, uint8_t& out) {
            if (j >= len) return false;
            if (s[j] == '\\') {
                if (++j >= len) return false;
            }
            out = uint8_t(s[j]);
            return true;
        };
        for (;;) {
            if (i >= len) return false;  // unterminated
            if (s[i] == ']') break;
            uint8_t lo;
            if (!take(i, lo)) return false;
            if (i + 2 < len && s[i + 1] == '-' && s[i + 2] != ']') {
                size_t j = i + 2;
                uint8_t hi;
                if (!take(j, hi)) return false;
                if (!emit(PC_RANGE) || !emit(lo) || !emit(hi)) return false;
                i = j + 1;
            } else {
                if (!member(lo)) return false;
                i++;
            }
        }
        prog_[start + 1] = uint8_t(n_ - start - 2 + 1);
        return true;
    }

    uint8_t* prog_;
    size_t n_ = 0;
    int last_ = -1;   // start of the element a repetition would apply to, -1 = none
};

// ---------------------------------------------------------------------------
// Program walking (shared by the upper-casing and the matcher)

struct elem_t {
    uint8_t code;            // PC_CHAR .. PC_NCLASS
    uint8_t rep;             // 0, PC_STAR or PC_PLUS
    uint8_t ch;              // PC_CHAR
    const uint8_t* members;  // PC_CLASS, PC_NCLASS
    uint8_t mlen;            // member bytes
};

// Parses one element at prog[i] (not a repetition); false when malformed.
bool parse_one(const uint8_t* prog, size_t size, size_t& i, elem_t& e) {
    if (i >= size) return false;
    e = elem_t{prog[i], 0, 0, nullptr, 0};
    switch (prog[i]) {
    case PC_CHAR:
        if (i + 1 >= size) return false;
        e.ch = prog[i + 1];
        i += 2;
        return true;
    case PC_BOL:
    case PC_EOL:
    case PC_ANY:
        i++;
        return true;
    case PC_CLASS:
    case PC_NCLASS: {
        if (i + 1 >= size || prog[i + 1] == 0) return false;
        size_t m = prog[i + 1] - 1u;
        if (i + 2 + m > size) return false;
        e.members = prog + i + 2;
        e.mlen = uint8_t(m);
        for (size_t k = 0; k < m; k++)  // a range needs both bounds inside the class
            if (e.members[k] == PC_RANGE) {
                if (k + 2 >= m) return false;
                k += 2;
            }
        i += 2 + m;
        return true;
    }
    default:
        return false;
    }
}

// The element list of a program; false when it is malformed.
bool parse_program(const uint8_t* prog, std::vector<elem_t>& out) {
    const size_t size = PATTERN_PROGSIZE;
    for (size_t i = 0; i < size;) {
        uint8_t code = prog[i];
        if (code == PC_END) return true;
        elem_t e;
        if (code == PC_STAR || code == PC_PLUS) {
            i++;
            if (!parse_one(prog, size, i, e) || e.code == PC_BOL || e.code == PC_EOL) return false;
            if (i >= size || prog[i] != PC_END) return false;
            i++;
            if (code == PC_PLUS) out.push_back(e);  // e+ is e followed by e*
            e.rep = PC_STAR;
        } else if (!parse_one(prog, size, i, e)) {
            return false;
        }
        out.push_back(e);
    }
    return false;  // no end
}

// Upper-cases the characters of a compiled program, leaving its codes and
// length bytes alone.
void upcase_program(uint8_t* prog) {
    auto up = [](uint8_t& c) { c = uint8_t(ascii_toupper(char(c))); };
    for (size_t i = 0; i < size_t(PATTERN_PROGSIZE) && prog[i] != PC_END;) {
        const bool repeated = prog[i] == PC_STAR || prog[i] == PC_PLUS;
        if (repeated) i++;
        const size_t start = i;
        elem_t e;
        if (!parse_one(prog, PATTERN_PROGSIZE, i, e)) return;
        if (e.code == PC_CHAR) up(prog[start + 1]);
        uint8_t* m = prog + start + 2;
        for (size_t k = 0; k < e.mlen; k++) {
            if (m[k] == PC_RANGE) {
                up(m[k + 1]);
                up(m[k + 2]);
                k += 2;
            } else {
                up(m[k]);
            }
        }
        if (repeated) i++;  // the 14 that closes a repeated element
    }
}

void show_compiled(const pattern_t& p, const listsink_t* out) {
    std::string text = "RegEx: \"";
    const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
    for (size_t i = 0; i < offsetof(pattern_t, options) && bytes[i]; i++) {
        char b[8];
        if (bytes[i] <= 32) std::snprintf(b, sizeof b, "(%d)", bytes[i]);
        else std::snprintf(b, sizeof b, "%c", bytes[i]);
        text += b;
    }
    text += "\"\n";
    put(out, text.c_str());
}

// ---------------------------------------------------------------------------
// Matcher

bool in_class(const elem_t& e, uint8_t c) {
    for (size_t k = 0; k < e.mlen; k++) {
        if (e.members[k] == PC_RANGE) {
            if (c >= e.members[k + 1] && c <= e.members[k + 2]) return true;
            k += 2;
        } else if (e.members[k] == c) {
            return true;
        }
    }
    return false;
}

bool consumes(const elem_t& e, uint8_t c) {
    switch (e.code) {
    case PC_CHAR: return c == e.ch;
    case PC_ANY: return c != '\n';
    case PC_CLASS: return in_class(e, c);
    case PC_NCLASS: return !in_class(e, c);
    default: return false;
    }
}

// The set of program positions active at one text position.
class StateSet {
public:
    explicit StateSet(size_t states) : on_(states + 1, 0) {}
    void clear() {
        std::fill(on_.begin(), on_.end(), 0);
        list_.clear();
    }
    bool insert(size_t s) {
        if (on_[s]) return false;
        on_[s] = 1;
        list_.push_back(s);
        return true;
    }
    const std::vector<size_t>& list() const { return list_; }

private:
    std::vector<uint8_t> on_;
    std::vector<size_t> list_;
};

// Runs the elements over text (text[0] is the marker); true at the first
// place where the end of the program is reached.
bool run(const std::vector<elem_t>& elems, const std::string& text) {
    const size_t end = elems.size();          // the state "program done"
    const size_t last = text.size() - 1;      // last character's position
    StateSet cur(end), next(end);
    std::vector<size_t> stack;
    // Adds state s and what follows it without consuming, at position pos.
    auto close = [&](StateSet& set, size_t s, size_t pos) {
        bool done = false;
        stack.assign(1, s);
        while (!stack.empty()) {
            size_t t = stack.back();
            stack.pop_back();
            if (!set.insert(t)) continue;
            if (t == end) {
                done = true;
                continue;
            }
            const elem_t& e = elems[t];
            bool pass = (e.code == PC_BOL && pos == 1) ||
                        (e.code == PC_EOL && pos <= last && text[pos] == '\n') || e.rep == PC_STAR;
            if (pass) stack.push_back(t + 1);
        }
        return done;
    };
    for (size_t pos = 0;; pos++) {
        if (pos <= last && close(cur, 0, pos)) return true;
        if (pos > last) return false;
        next.clear();
        const uint8_t c = uint8_t(text[pos]);
        for (size_t s : cur.list()) {
            if (s == end) continue;
            const elem_t& e = elems[s];
            if (e.code == PC_BOL || e.code == PC_EOL || !consumes(e, c)) continue;
            if (close(next, e.rep == PC_STAR ? s : s + 1, pos + 1)) return true;
        }
        std::swap(cur, next);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Public operations

void pattern_init(pattern_t& p) {
    std::memset(&p, 0, sizeof p);
    p.mode = PM_PLAIN;
    p.casemode = PM_CASE;
    p.options = PATTERN_FRESH_OPTIONS;
}

int pattern_compile(pattern_t& p, const char* text, const listsink_t* out) {
    lastfunc("pattern_compile");
    p.mode = PM_PLAIN;
    p.casemode = PM_CASE;
    std::memset(p.program, 0, sizeof p.program);
    if (!text || std::strstr(text, "**") || std::strstr(text, "*+")) return 0;
    const char* begin = text;
    size_t len = std::strlen(text);
    if (*text == '"') {  // a quoted pattern ends at the next quote
        begin = text + 1;
        const char* close = std::strchr(begin, '"');
        len = close ? size_t(close - begin) : std::strlen(begin);
    }
    Compiler c(p.program);
    if (!c.translate(begin, len)) {
        std::memset(p.program, 0, sizeof p.program);
        return 0;
    }
    bool special = std::memchr(begin, '\\', len) != nullptr;
    for (size_t i = 0; i < c.length() && !special; i++) {
        uint8_t b = uint8_t(p.program[i]);
        special = b >= SPECIAL_FIRST && b <= SPECIAL_LAST;
    }
    if (special && !(p.options & optbit('Q'))) {
        p.mode = PM_PATTERN;
    } else {
        if (len >= sizeof p.program) return 0;
        std::memset(p.program, 0, sizeof p.program);
        std::memcpy(p.program, begin, len);
    }
    if (p.options & optbit('I')) {
        p.casemode = PM_NOCASE;
        if (p.mode == PM_PLAIN) ascii_upcase(p.program);
        else upcase_program(reinterpret_cast<uint8_t*>(p.program));
    }
    if ((p.options & optbit('R')) && out) show_compiled(p, out);
    return 1;
}

int pattern_match(const pattern_t& p, const char* text) {
    lastfunc("pattern_match");
    if (!text) return 0;
    std::string copy(1, char(MARKER));
    copy += text;
    if (p.casemode == PM_NOCASE)
        for (char& ch : copy) ch = ascii_toupper(ch);
    if (p.mode == PM_PLAIN) {
        std::string needle(p.program, strnlen(p.program, sizeof p.program));
        return copy.find(needle) != std::string::npos;
    }
    std::vector<elem_t> elems;
    if (!parse_program(reinterpret_cast<const uint8_t*>(p.program), elems)) return 0;
    return run(elems, copy);
}

int pattern_test(const char* pattern, const char* text, uint32_t options) {
    pattern_t p;
    pattern_init(p);
    p.options = options;
    return pattern_compile(p, pattern) ? pattern_match(p, text) : 0;
}

int grepfile(const char* name, const char* pattern, uint32_t options, const listsink_t& out) {
    lastfunc("grepfile");
    if (!name || !*name) return 0;
    pattern_t p;
    pattern_init(p);
    p.options = options;
    if (!pattern_compile(p, pattern, &out)) {
        put(&out, "bad regular expression.\n");
        return 0;
    }
    std::vector<char> buffer(GREP_BUFSIZE);
    SharedFile f(name, "srt");
    if (!f) {
        char text[PUTF_MAX + 1];
        tarn::fmt_text(text, sizeof text, ms(MSG_CANNOTOPEN), name);
        put(&out, text);
        return 0;
    }
    setvbuf(f.get(), buffer.data(), _IOFBF, buffer.size());
    const bool countonly = options & optbit('C'), invert = options & optbit('V');
    const bool numbers = options & optbit('N');
    char line[GREP_LINEMAX + 1];
    int lineno = 0, selected = 0;
    while (std::fgets(line, sizeof line, f.get())) {
        lineno++;
        if (bool(pattern_match(p, line)) != invert) {
            selected++;
            if (!countonly) {
                if (numbers) {
                    char num[16];
                    std::snprintf(num, sizeof num, "%d:", lineno);
                    put(&out, num);
                }
                put(&out, line);
            }
        }
        if (lineno % GREP_YIELD_LINES == 0) {
            waitfor(WF_YIELD);
            if (out.interrupted && out.interrupted()) break;
        }
    }
    f.close();
    if (countonly && !(options & optbit('X'))) {
        char text[40];
        std::snprintf(text, sizeof text, "%d matching lines\n", selected);
        put(&out, text);
    }
    return selected;
}

}  // namespace tarn
