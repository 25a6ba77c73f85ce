// The prepared command files of a partner (fwd/m_<call>.trn, written by
// the white-pages exchange): each line goes out as an empty message whose
// offer line is the prepared line, without waiting for the answer of each.
#pragma once

namespace tarn {

constexpr int EM_LINEMAX = 160;
constexpr int EM_MINLEN = 41;           // lines shorter than this are not sent
constexpr int EM_MAXLEN = 69;           // nor longer ones
constexpr int EM_OUTSTANDING = 11;      // offers sent before the prompts are awaited
constexpr int EM_THEBOX_OLDEST = 17;    // THEBOX partners up to this version get none

// Sends the file prefix + partner + ".trn" (prefix "fwd/m_"): 0 done,
// 1 no file, 4 error.
int scan_emfile(const char* prefix);

}  // namespace tarn
