// The ASCII forward protocol: after the identifiers, the side that has
// mail offers it line by line ("SP ...", "SB ..."), the other side answers
// each offer, and when the sender has nothing more it sends "F>" and the
// roles change. The machine runs both sides; the receiving side's answers
// and the storing of a received mail are the SEND flow's.
#pragma once

namespace tarn {

constexpr unsigned FWD_STEP_MS = 156;       // pause after every step of the machine
constexpr unsigned FWD_LINGER_MS = 510;     // extra pause of a side that has sent
constexpr int FWD_LINGER_ROUNDS = 300;      // rounds a side that sent waits for new mail
constexpr unsigned FWD_END_MS = 5000;
constexpr int FWD_STRAY_PROMPTS = 6;        // stray ">" lines taken in a row

// Results of fwdputfiles.
enum : int { PF_SENT = 0, PF_NOTHING = 1, PF_BUSY = 2, PF_STOPPED = 3, PF_ERROR = 4 };
// Results of fwdcmd.
enum : int { FC_CONTINUE = 0, FC_TURN = 1, FC_END = 2, FC_SYNTAX = 3 };

// Runs the exchange to its end; calling 1 for the side that connected.
void ascii_fwdmachine(int calling);
// Sends what is queued for the partner; PF_*.
int fwdputfiles();
// Sends the queue of kind: 1 empty, 3 stopped for a personal mail queued
// meanwhile, 4 error.
int scan_fwdfile(char kind);
// User forwarding of the mails marked in call's index: with test 1 when
// one exists (else 0); without, 1 when done or 4 on error.
int scan_userfile(const char* call, int test);
// Reads and carries out one command of the partner; FC_*.
int fwdcmd();
// 1 when something is queued for call and may be sent now.
int chkforward(const char* call);

}  // namespace tarn
