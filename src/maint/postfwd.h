// The post-forward job: the mail of users whose home mailbox lies elsewhere
// is sent on to it.
//
// For every user directory below userpath (at most POSTFWD_MAXUSERS) whose
// user has a home mailbox (`mybbs`) that is not this mailbox, the job runs
// FORWARD "<call> 1- @ <mybbs>" without output: every message of the
// directory that is not erased or held gets the home mailbox as its new
// address and is queued for the partners towards it. The named lock
// "postfwd" keeps a second run out; the job yields after every entry.
#pragma once

namespace tarn {

constexpr const char* POSTFWD_LOCK = "postfwd";
constexpr const char* POSTFWD_TASKNAME = "Postfwd";
constexpr int POSTFWD_MAXUSERS = 2000;    // user directories looked at in one run
constexpr int POSTFWD_CPUFORMAT = 3;      // seconds.hundredths of the processor time

// The post-forward task (the crontab's job "postfwd"); param is unused.
// Ends at once while another run holds the lock.
void postfwd(char* param);

}  // namespace tarn
