// The lines of the FBB exchange: a proposal line ("FA B N0ABC WW TEST
// 17001_N0BOX 1234") built from or read into the task's mail fields, the
// checksum of a proposal block that the "F>" line carries, and the answer
// characters of an "FS" line.
#pragma once

#include <cstdint>

#include "util/crc.h"

namespace tarn {

constexpr int FBB_BLOCK_MAX = 5;       // proposals in one block
constexpr int FBB_PROPLINE = 99;       // characters of a proposal line kept
constexpr int FBB_ANSWERLINE = 53;     // characters of an "FS" line

// The checksum of a proposal block: toward a partner with feature D the
// crcthp of all proposal characters, else the 8-bit sum of the characters
// plus 13 per line, sent negated.
struct fbb_blocksum_t {
    bool crc = false;
    crcthp thp;
    unsigned sum = 0;
    void add_line(const char* line);
    // The text after "F> " into out (at least 5 bytes).
    void format(char* out) const;
    // Whether the hexadecimal value of an "F> " line matches.
    bool matches(unsigned long v) const;
};

// The proposal line of the task's current mail toward the partner.
void fbb_proposal_line(char* line, int size);
// Reads a proposal line into the task's mail fields; 1 when it is valid.
int parse_proposal(const char* line);

// What the sender does with an answer character.
enum : int { FA_SEND = 0, FA_SKIP = 1, FA_INVALID = 2 };
int fbb_answer_kind(char c);
// After '!' or 'A': the resume offset at p; p moves past its digits.
int32_t fbb_answer_offset(const char*& p);

}  // namespace tarn
