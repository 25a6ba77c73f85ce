// Sending one queued mail to the partner of an ASCII forward: the offer
// line ("SP N0USER @ N0BBS < N0ABC $BID"), the partner's answer, the title,
// text and Ctrl-Z line of an accepted mail, the prompt after it, and what
// the answer means for the mail (sent, not wanted, rejected).
#pragma once

namespace tarn {

constexpr int FWD_ANSWERLINE = 39;       // characters of the partner's answer
constexpr unsigned MAILLOCK_RETRY_MS = 7079;
constexpr int FWD_BINTRIES = 5;          // offers of a mail whose binary part failed
constexpr int FWD_ATTEMPTS_MAX = 33;     // forward attempts after which a refusal counts as done

// Results of fwdsendfile.
// SF_LATER: the partner answered "later" ('L', 'E'): the mail stays queued.
enum : int { SF_SENT = 0, SF_NOTWANTED = 1, SF_SKIPPED = 2, SF_PROTOCOL = 3, SF_BINCRC = 4, SF_REJECTED = 5, SF_LATER = 6 };

// The offer line of the task's current mail for the partner into line.
void fwd_offerline(char* line, int size);
// Sends the offer and returns the first letter (upper case) of the answer,
// 0 when the link gave none.
char fwdsendbefehl();
// Offers and sends the mail of `mailpath`; SF_*.
int fwdsendfile();
// What the partner's reply ('+' sent, '-' not wanted, 'R' rejected) means
// for the task's current mail.
void fwdproc_reply(char reply);
// One queue entry "BOARD/NAME": 0, or 4 to end the forward. An entry the
// partner wants later is marked deferred (fwd_deferred) and stays queued.
int sendonemail(const char* entry);

}  // namespace tarn
