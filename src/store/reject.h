// reject.trn: the sysop's refusal and hold rules for incoming mail.
//
// One rule per line: an action letter, then items separated by blanks.
//
//   R  refuse ("not wanted")               always
//   G  only mail to the sysop              a user or user S&F entry without password
//   F  hold                                a forward login without password
//   H  hold                                always
//   L  hold                                entered here or by user S&F
//   P  hold                                as L, without password (Import excluded)
//
//   <pattern  sender       >pattern  destination     $pattern  BID
//   @pattern  @ address cut at its first '.'          .x        type letter x
//
// An item written "!<pattern" (or a pattern beginning with '!') is negated; a sender, destination or BID
// pattern beginning with '(' (after the '!') is a list split at commas, any
// of which may match (the closing ')' stays part of the last). Patterns are
// the pattern language of users/pattern.h, matched ignoring case against
// the value followed by a line feed. ';' starts a comment; lines shorter
// than 3 characters are ignored, and so are rules without a condition.
#pragma once

#include <cstdint>

namespace tarn {

constexpr const char* REJECT_FILE = "reject.trn";
constexpr const char* REJECTLOG_FILE = "rejlog.trn";   // in "trace"
constexpr int REJECT_LINEMAX = 79;
constexpr int REJECT_LISTMAX = 39;     // patterns of one list item
constexpr int REJECT_PATTERNMAX = 80;

// Condition bits of parse_rej.
enum : int { REJ_SENDER = 1, REJ_DEST = 2, REJ_BID = 4, REJ_AT = 8, REJ_TYPE = 16 };

struct rejrule_t {
    char action = 0;                              // upper case
    int found = 0;                                // REJ_* bits
    char sender[REJECT_PATTERNMAX + 1] = "";
    char dest[REJECT_PATTERNMAX + 1] = "";
    char bid[REJECT_PATTERNMAX + 1] = "";
    char at[REJECT_PATTERNMAX + 1] = "";
    char type = 0;
};

// Reads one line of reject.trn into rule. Returns the condition bits found;
// 0 for a line to ignore (comment, too short, invalid action, no condition).
int parse_rej(rejrule_t& rule, const char* line);

// The action letter of the first rule of reject.trn that applies to the
// current task's entry and whose conditions all hold for its mail fields;
// 0 when none does or there is no file.
char searchreject();

// One line "%c %-6s>%-8s@%.22s~%-6s$%-12s %s" (type, sender, destination,
// @ address, rxfrom, BID, reason) into the reject log rejlog.trn.
void rejlog(const char* reason);

// 1 when the task counts as authenticated by a password (the rules G, F, P):
// the privileged or sysop mark.
int reject_authenticated();

}  // namespace tarn
