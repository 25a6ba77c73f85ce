// Mail from a client into the store: the address mapping of the mail doors
// and the SEND flow behind them.
//
// Addresses (see docs/doors.md):
//   CALL               a personal mail to CALL on this mailbox
//   CALL@BOXCALL       the same (also BOXCALL.anything, such as the box's
//                      hierarchical address or a DNS name under it)
//   CALL@ROUTE         a personal mail to CALL at the mailbox ROUTE
//                      (DB0XYZ or DB0XYZ.#BAY.DEU.EU), forwarded there
//   BOARD@bulletin     a bulletin in BOARD
//   BOARD@bulletin.DIST  a bulletin in BOARD with distribution DIST (EU, WW)
// Case does not matter. The sender is always the logged-in call; the
// message passes the same acceptance rules as a SEND at the prompt, and a
// refusal comes back with the reason SEND would give.
#pragma once

#include <string>

namespace tarn {

constexpr const char* BULLETIN_DOMAIN = "bulletin";
constexpr const char* SUBMIT_NO_TITLE = "(no subject)";   // the title of a message without one

struct mailaddr_t {
    char type = 'P';        // 'P' personal, 'B' bulletin
    std::string dest;       // call or board, upper case
    std::string atbbs;      // route or distribution, upper case, may be empty
};

// Maps a client's address; false when it cannot name a destination here.
bool mailaddr_map(const std::string& address, mailaddr_t& out);

// The acceptance rules for a message of the login user to addr: "" when it
// would be taken, else the reason; later is set when the refusal is only
// for now (quota, full disk, the BID being received).
std::string submit_check(const mailaddr_t& addr, bool* later = nullptr);

// Stores a message of the login user to addr with title and text (LF line
// ends) through the SEND flow, as a message entered on the current task's
// port: "" when it was stored, else the reason. The title is cleaned as
// clean_title (rfcmsg.h) does, "(no subject)" when nothing is left.
std::string submit_store(const mailaddr_t& addr, const std::string& title, const std::string& text);

}  // namespace tarn
