// The global parameters: reading and writing "init.trn".
//
// The record boxparams (kernel/boxparams.h) is filled with defaults, then
// read from "init.trn" line by line, and written back after every load and
// after every change the sysop types. Every key is one row of a data table
// (params.cpp): key, field, type, default, corrections and save line; the
// loader, the typed settings and the save all work from that table.
//
// File format of "init.trn" (text, LF line ends):
//   key [=] value        one setting per line; the key may be abbreviated
//                        and is matched without regard to case, the first
//                        key in table order wins
//   ; ...  or  [ ...     ignored; in the file everything from the first ";"
//                        on is a comment
// Lines are read up to PARAMS_LINEMAX characters (the rest of a longer line
// is skipped); control characters read as blanks; trailing blanks of the
// value are dropped; a known key with an empty value changes nothing. The
// save writes the keys grouped under section comment lines ("; --- name ---").
//
// Rewrites are crash-safe: the new content goes to "init.$$$" and is synced,
// the old file is kept as "init.bak" (a link or copy, so that "init.trn"
// never goes missing) and "init.$$$" is renamed over "init.trn".
#pragma once

namespace tarn {

constexpr const char* PARAMS_FILE = "init.trn";
constexpr const char* PARAMS_SCRATCH = "init.$$$";
constexpr const char* PARAMS_BACKUP = "init.bak";
constexpr const char* PARAMS_LEGACY = "trn.ini";   // older name, taken over when newer
constexpr int PARAMS_LINEMAX = 255;                // characters of a line that are read

// What other subsystems do when the parameters change. Null = nothing.
struct params_hooks_t {
    // Refreshes this mailbox's own entry of the hierarchical-address database.
    void (*ownhadr)() = nullptr;
    // Refreshes the own routing header after BOXHEADER was set (it may shorten it).
    void (*ownheader)() = nullptr;
};
extern params_hooks_t params_hooks;

// Handles one parameter line. fromfile 1: a line of "init.trn" (comments
// after ";" are stripped); 0: a setting typed by the sysop. Returns 1 for an
// empty or comment line or a known key (also when it changed nothing), 0 for
// a key that is not in the table. Corrections are applied and logged.
int mbinitbef(const char* line, int fromfile);

// Clears boxparams and sets every default of the key table (with the box
// call derived from the default box address). Does not touch the load time.
void params_defaults();

// Sets the clock keys (SUMMERTIME, PCISUTC, STIMEOFFSET) of boxparams from
// "init.trn" (or "trn.ini" when that is newer), their defaults where the
// file does not give them; the rest of the record is left alone and nothing
// is logged. Run before the scheduler starts, so that the first time taken
// is already on the configured scale. Needs no task.
void loadclockparams();

// Takes over "trn.ini" when it is newer, sets the defaults and the clock
// keys of the file, records the load time, reads "init.trn", saves,
// completes the listen calls and refreshes the own address entry. The clock
// keys never pass through their defaults on the way, so every time taken
// during the load is on the configured scale. A missing file is no error; a
// file that exists but cannot be read completely is not overwritten.
void loadparams();

// Writes boxparams to "init.trn". Returns 1 when the file was replaced, 0
// when nothing was written (no valid box call while a file exists, or an
// error, which is logged; the old file then stays as it was).
int parsave();

}  // namespace tarn
