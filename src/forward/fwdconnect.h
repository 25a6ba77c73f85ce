// Forward connections: starting them (crontab job, a mail queued in
// forward time, SF, user forwarding), the outgoing side up to the mail
// exchange (connect along the partner's path, identifiers, passwords) and
// the incoming side after a partner logged in; then the ASCII protocol.
// A partner that offers the FBB protocol (feature 'F') is answered with
// the ASCII one while this mailbox has no FBB exchange.
#pragma once

#include <cstdint>

namespace tarn {

constexpr unsigned FWD_STARTPAUSE_MS = 300;  // pause of the starter after a new forward task
constexpr unsigned FWD_RAWLINE_MS = 1000;    // pause between the raw lines of a path step
constexpr int FWD_CONNFAIL_NOLINK = 4;       // failed connects in a row that make a "no link" record
constexpr int FWD_LOGINPROMPT = 200;         // characters read while waiting for a login prompt

// Services above the forward layer; a null hook leaves the step out.
struct fwd_hooks_t {
    // Logs the current task in as the partner call (login kind forward).
    void (*login)(const char* call) = nullptr;
    // Logs the current task out (normal end).
    void (*logout)() = nullptr;
    // Prepares the white-pages update message for the partner.
    void (*gen_wpmail)(const char* call) = nullptr;
};
extern fwd_hooks_t fwd_hooks;

// The crontab job: checks every partner and starts its forward when due.
void startfwd(char* param);
// Starts the forward to call for kind (0 personal, 1 bulletins, 2 other,
// 3 a connection without mail, 4 white pages) when due. 1 when started.
int testfwd(const char* call, int kind);
// Starts a forward task to call now (a mail was queued in forward time,
// SF). The task id, or -1.
int fwd_start(const char* call);
// A personal mail was saved for call: its user forward starts when the
// user has a forward path and marked mail.
void fwd_userforward(const char* call);
// Body of an outgoing forward task; param is the partner call.
void fwdsend(char* param);
// The outgoing forward once the link to the partner is up and the task is
// logged in as the partner: identifiers, passwords, the mail exchange.
// start is the time the connect began (for the round-trip figure);
// loggedin when the partner's telnet login prompts were answered.
void fwd_outsession(int32_t start, bool loggedin = false);
// The incoming forward after a partner's login (or the command "F>").
void fwdmainloop();

}  // namespace tarn
