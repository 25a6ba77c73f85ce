// Console sounds of the login and the link listener.
//
// The mailbox was designed for a PC speaker: a rising three-tone chime when
// a station connects (kind 1), two high tones when it leaves (kind 2), two
// tones when a caller drops before finishing the login (kind 3), all only
// while SYSOPBELL is set. A server has no speaker: the parameter is kept,
// the sounds are not played, and the start says so once in the log.
#pragma once

namespace tarn {

enum : int { BEEP_CONNECT = 1, BEEP_DISCONNECT = 2, BEEP_ABORTED = 3 };

// Plays sound kind (BEEP_*) when SYSOPBELL is set: here nothing is played.
// Returns 1 when the sound was due (SYSOPBELL set and a known kind), else 0.
int beep(int kind);

// At start: a level-0 trace that the sounds are not played, when SYSOPBELL
// asks for them (once per program run).
void beep_announce();

// Forgets the announcement (tests).
void beep_reset();

}  // namespace tarn
