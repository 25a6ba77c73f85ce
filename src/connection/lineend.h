// Line ends of text received on a link, and the line reader built on them.
//
// Stations and clients end their lines in four ways: a bare CR (packet
// terminals), CR LF (telnet clients, many radio terminals), CR NUL (the
// telnet standard's form of a bare CR) and a bare LF (netcat, scripts).
// Each ends exactly one line. After a CR has ended a line, one LF or NUL
// that follows belongs to that line end, also when it arrives in a later
// read; the channel keeps that fact between reads (its line-end state).
// Any other NUL is dropped.
//
// Only line reading applies these rules. Characters read one by one
// (binary forward blocks, YAPP, AutoBIN) are never changed.
#pragma once

namespace tarn {

// What one received character is to the line being read.
enum class LineChar { Store, Drop, End };

// Classifies c. after_cr is the channel's line-end state: true when the
// last character read ended a line at CR; it is updated for the next one.
LineChar lineend_classify(int c, bool& after_cr);

// Where the line reader gets its characters: the operations of one channel.
class LineSource {
public:
    virtual ~LineSource() = default;
    // Non-zero when a character can be read without waiting.
    virtual int waiting() = 0;
    // The next character, waiting for it; -1 when the link is gone.
    virtual int next() = 0;
    // Called before next() has to wait: pending output goes out.
    virtual void before_wait() = 0;
};

// Reads one line into buffer (at most |maximum| characters and a zero):
// the line end is not stored when flag is set, stored as LF otherwise;
// with a negative maximum and a set flag ";" ends the line too. A link
// that is gone ends the line. True when the line ended (line end, ";" or
// a gone link), false when it stopped at the maximum with its rest unread.
bool lineend_read(LineSource& in, bool& after_cr, char* buffer, int maximum, int flag);

}  // namespace tarn
