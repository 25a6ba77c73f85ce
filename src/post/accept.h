// Accepting mail: the one flow through which every message enters the
// store (mbsend), the acceptance rules (wantmail) with their refusal
// reasons, the answers to the sender, and the temporary boards of TMP.
//
// wantmail results: '+' accept, '-' refused (already there), '=' later (the
// BID is being received right now), 'R' refused, 'L' refused for now (quota,
// disk). A forward partner without feature R gets them mapped (fwd_mapping)
// to what it understands; a user entry maps every refusal to '-'.
//
// Refusals with 'R' are logged in rejlog.trn and their BID is entered into
// the BID database, so that the same message offered again is answered
// "BID already received".
#pragma once

#include <cstdint>

namespace tarn {

constexpr int ANSWER_MAX = 40;             // characters of a refusal reason
constexpr int TITLE_MAX = 80;
constexpr unsigned SENDLOCK_RETRY_MS = 2330;
constexpr int32_t MYBBS_NOTICE_MAXAGE = 2528999;   // seconds a home-mailbox notice stays valid
constexpr int EM_TITLE_MAX = 75;
constexpr uint32_t FEATURE_F = 1u << 5;    // partner feature letters in the task's option word
constexpr uint32_t FEATURE_R = 1u << 17;

// What acceptance needs of other subsystems; a null hook is left out or
// falls back as its comment says.
struct accept_hooks_t {
    // Sends one answer line to a forward partner. Null: written to the
    // task's output with a line end and flushed.
    void (*fwd_answer)(const char* line) = nullptr;
    // Remote erase of the bulletin with BID bid (destination "E").
    void (*remote_erase)(const char* bid, const char* kind, const char* sender, const char* login) = nullptr;
    // Home-mailbox information of call (destination "M"). Null: stored as
    // learnt information when the user has none.
    void (*set_mybbs)(const char* call, const char* address, int32_t time, const char* bid) = nullptr;
};
extern accept_hooks_t accept_hooks;

// Resets the flags of the task's message and sets its type letter ('?'
// lets the destination decide). Call before mbsend.
void mailflags_reset(char type);

// The whole flow for one message: argument line (destination, header items,
// title), then acceptance, answers, questions, text and saving. setboard
// makes the stored board the current board. 1 when the message was stored.
int mbsend(const char* line, int setboard);

// The acceptance rules. With answer (ANSWER_MAX + 1 bytes) every rule runs
// and a refusal's reason is put there; without, only the final preparation
// of the directory. Returns the mapped result character.
char wantmail(char* answer);
// The same rules, with the result of the rule that decided, unmapped: a
// front end tells a refusal for now ('L', '=') from one for good.
char wantmail_rule(char* answer);

// The mapping of a result for the current entry (forward partner or user).
char fwd_mapping(char result);

// Answers to the sender: NO, REJ, LATER (with an optional reason) and OK.
void putno(const char* reason);
void putrej(const char* reason);
void putlater(const char* reason);
void putok();

// Lifetime kept for the message: the request may shorten the board's
// lifetime (the sysop may also lengthen it); days from a conversion rule;
// never below `minlife`.
void compute_lifetime(int days);

// The special destinations "M" (home mailbox) and "E" (remote erase) of a
// forward partner.
void save_em();

}  // namespace tarn
