// Language texts: every text the mailbox shows a user is text n of the
// user's language, ms(n).
//
// The language table is built from the files "msg/messages.<code>" (one
// entry per file, in directory order, at most 40) and from "speech.trn",
// which gives each language the call-sign prefixes of the users who get it.
// A language's 190 texts are loaded on its first lookup into one block with
// one pointer table, and given back when nobody looked them up for 180
// seconds (msg_dealloc, once a minute from the crontab).
//
// Each task caches the index of its language and the table's generation
// number at the time it found it (taskstate_t::langindex, langgen). The
// generation changes whenever the table is rebuilt or texts are unloaded, so
// one increment makes every task look its language up again without visiting
// the tasks. The table and the texts are plain global data: tasks switch only
// in their waits, and nothing here waits except the opening of files.
#pragma once

#include <cstdint>
#include <string>

#include "users/langfile.h"

namespace tarn {

// One parsed line of speech.trn.
struct speechline_t {
    char code[MSG_CODELEN + 1];          // upper case
    char prefixes[MSG_PREFIXLEN + 1];    // " " + the list, upper case; " NONE" when empty
};

// One entry of the language table.
struct language_t {
    char code[MSG_CODELEN + 1];          // file extension, upper case
    char** texts;                        // MSG_TEXTS pointers, null while not loaded
    char prefixes[MSG_PREFIXLEN + 1];    // from speech.trn, or " NONE"
    char description[MSG_DESCLEN + 1];   // " " + first line of the file, or the code
    uint32_t lastuse;                    // tick of the last lookup
};

// Text n (0..189) in the current task's language, or for MS_FILELANG the code
// whose help and text files the language uses. Never null: "" when no
// language can be found (after a level-4 trace) or n is out of range. The
// text stays valid until the language is unloaded; use it at once.
const char* ms(int n);

// ms for an explicit language code and cache (index, generation); ms() passes
// the current task's user and state. Tasks without a mailbox state share one
// cache and get the language for an empty code (GB, else DL).
const char* ms_lookup(int n, const char* speech, int16_t& index, int16_t& generation);

// Makes the current task look its language up again at the next ms call
// (ALTER SPEECH, a changed login user).
void msg_invalidate();

// Rebuilds the speech.trn table (writing speech.trn with its default content
// when it is missing) and the language table from the directory "msg".
void msg_search();

// Loads the texts of the language msg_speechidx(code) chooses. Returns its
// index, or -1 when there is no language; the texts stay unloaded when its
// file cannot be opened.
int msg_load(const char* code);

// Unloads the texts of languages not looked up for MSG_IDLETICKS ticks; with
// reload non-zero first unloads everything and rebuilds the table.
void msg_dealloc(int reload);

// The language code for a call sign (longest matching prefix of the first
// three characters), or for a language code given instead; "??" when none
// fits. The result is a static buffer.
const char* msg_callspeech(const char* call);

// 1 when code names a language of the table (ignoring case), 0 otherwise and
// for an empty code.
int msg_isspeech(const char* code);

// Index of the language whose code equals code exactly, else of "GB", else
// of "DL", else -1.
int msg_speechidx(const char* code);

// The language list, one line "%3s: %s (%s )\n" (code, description,
// prefixes) per language in table order; ALTER SPEECH prints it.
std::string msg_list();

// Number of languages, or the table size MSG_MAXLANG when limit is non-zero.
int msg_count(int limit);

// Writes every shipped "msg/messages.*" file that is missing below the home
// directory from the copy built into the program. Returns the number written.
int msg_install();

// Read access for listings and tests: the entry at index (null when out of
// range) and the generation number.
const language_t* msg_language(int index);
uint16_t msg_generation();

// Frees every table and text and forgets the generation (tests, shutdown).
void msg_reset();

}  // namespace tarn
