// The FBB forward exchange: messages are proposed in blocks of up to five
// lines ("FA"/"FB"/"FD", closed by "F>" and a checksum), the receiver
// answers the whole block with one "FS" line, the accepted messages follow
// in order (fbbtransfer.h), and the roles change after every block. "FF"
// says that a side has nothing to propose, "FQ" ends the exchange.
//
// The queue entries of an own block are settled only when the partner's
// next block has arrived without error, so a connection lost while mail
// is being sent leaves it queued.
#pragma once

namespace tarn {

// Delays of the exchange, in milliseconds.
constexpr unsigned FBB_STEP_MS = 156;
constexpr unsigned FBB_WAIT_MS = 1032;
constexpr unsigned FBB_LINGER_MS = 17731;
constexpr int FBB_LINGER_ROUNDS = 15;
constexpr unsigned FBB_EMPTY_MS = 8909;
constexpr unsigned FBB_END_MS = 1000;
constexpr unsigned FBB_MAILLOCK_MS = 7077;

// Runs the whole exchange; calling 1 when this mailbox connected (it
// proposes first), 0 when the partner did.
void fbb_fwdmachine(int calling);

}  // namespace tarn
