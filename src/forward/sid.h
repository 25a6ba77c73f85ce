// The system identifier exchange at the start of a forward: "[Tarnmail-
// version-features$]" with an optional password part after it, the
// evaluation of the partner's identifier (features, software, version) and
// the forward password schemes: the Plover and digest challenges of the
// partner's user record, or a pad file "<call>.pwd" shared with the
// partner, which replaces them.
#pragma once

#include <cstdint>

namespace tarn {

constexpr const char* SID_PREFIX = "[Tarnmail-1.06b58-";
// The called side offers everything; the caller picks what it speaks.
constexpr const char* SID_CALLED_FEATURES = "AB1D1FHMRW";
constexpr int SID_LINES = 8;        // lines read for the partner's identifier

// What an identifier line announces.
struct sidinfo_t {
    uint32_t features = 0;   // bit n for letter 'A' + n, FEATURE_B1, FEATURE_D1
    int softtype = 0;
    int version = 0;
};
// Takes the identifier text apart (from '[' to ']'); false for no identifier.
bool sid_parse(const char* line, sidinfo_t& out);
// The feature letters of the calling side's identifier for what the partner
// offered (features), into out (at least 16 bytes).
void sid_features(uint32_t features, char* out);

// The pad file of the current task's partner into name ("n0bbs.pwd").
void padfile_name(char* name, int size);

// Sends the own identifier line; calling 1 for the side that connected.
void putsid(int calling);
// Reads the partner's identifier (up to SID_LINES lines) and evaluates it
// into the task: its password part, features, software and version.
// 1 accepted, 0 refused or none seen.
int sidauswert();
// The forward password part of the partner's identifier: a challenge to us
// (answer kept for putsid) or the answer to ours. 1 accepted.
int fwd_pwauswert(const char* text);
// The same with the partner's pad file.
int fwd_privauswert(const char* text, const char* padfile);

}  // namespace tarn
