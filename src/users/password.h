// Passwords and sysop authentication.
//
// No password travels over the link in clear: every check prints a random
// challenge, and the station answers with something only the holder of the
// password can compute.
//   Plover  the challenge names five random positions of the password; the
//           answer holds the five characters at these positions in a row,
//           anywhere in the answer line (so they can hide among others).
//   digest  the challenge is ten random digits in brackets; the answer is
//           the MD2 or MD5 digest of the digits followed by the password,
//           in hexadecimal (any case).
// The challenges and the generated password lists take their randomness
// from the system's cryptographic generator (pw_random), never from the
// time-seeded generator of the runtime, so that neither can be predicted.
//
// Files of the home directory (text):
//
//   passwd.trn   line 1   sysop password of the Plover check (SYS, PW), at
//                         most SYSOPPW_MAX characters are used
//                line 2   sysop password of the MD2 check
//                line 3   sysop password of the MD5 check
//                line 4.. pairs for the downlink terminal: a line with a
//                         station's call (or a part of it), then a line with
//                         that station's password
//   pwlist.trn   the one-time codes of PRIV: PAD_SIZE letters and digits
//                without line ends (made by "PWGEN pwlist.trn"), seen as
//                PAD_ROWS rows of PAD_ROWLEN characters. The code of a login
//                at local day of month d, hour h and minute m is the
//                PAD_CODELEN characters at byte offset
//                  ((d * PAD_DAYMUL + m) % PAD_ROWS) * PAD_ROWLEN
//                    + h % (PAD_ROWLEN - PAD_CODELEN + 1)
//                The forward partners' pad files follow the same rule.
//   userpw.trn   USERPW_LINES lines of USERPW_LINELEN letters and digits
//                (PWGEN), handed out to users by SETPW.
//
// These files, like the user record, hold the passwords themselves: both
// schemes need the password on the mailbox's side. They are written with
// owner-only permissions. No password or answer is ever echoed or logged;
// the password log gets the events and lengths only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

// Password types (user_t::loginpwtype and sfpwtype).
enum : int {
    PWTYPE_PLOVER = 0, PWTYPE_MD2 = 1, PWTYPE_MD5 = 2,
    PWTYPE_INACTIVE = 100, PWTYPE_INVALID = 101,
};
// Digest kinds of md_challenge and md_check.
enum : int { MD_2 = 2, MD_5 = 5 };

constexpr const char* PASSWD_FILE = "passwd.trn";
constexpr const char* PWLIST_FILE = "pwlist.trn";
constexpr const char* USERPW_FILE = "userpw.trn";

constexpr int SYSOPPW_MAX = 80;          // characters of the Plover sysop password
constexpr int PASSWD_LINEMAX = 255;      // characters read of a passwd.trn line
constexpr int PLOVER_COUNT = 5;          // positions of a Plover challenge
constexpr int PLOVER_NUMBERS = 40;       // buffer of the numbers text (" %d" five times)
constexpr int PLOVER_ANSWERMAX = 299;    // characters read of a Plover answer
constexpr int MD_DIGITS = 10;            // random digits of a digest challenge
constexpr int MD_CHALLENGE = MD_DIGITS + 3;  // "[digits]" and its zero
constexpr int MD_HEX = 33;               // 32 hexadecimal digits and the zero
constexpr int MD_ANSWERMAX = 32;
constexpr int PAD_ROWS = 81;
constexpr int PAD_ROWLEN = 20;
constexpr int PAD_SIZE = PAD_ROWS * PAD_ROWLEN;  // 1620
constexpr int PAD_CODELEN = 4;
constexpr int PAD_DAYMUL = 60;
constexpr int USERPW_LINES = PAD_ROWS;
constexpr int USERPW_LINELEN = PAD_ROWLEN;
constexpr int SETPW_MAX = 38;            // characters of a userpw.trn line taken by SETPW
constexpr int PWGEN_DRAW = 122;          // random characters are drawn from 0..121
constexpr int DOWNLINK_PWLEN = 85;       // a station's password, padded with "0"
constexpr int DOWNLINK_LINEMAX = 80;     // received characters collected per line
constexpr int DOWNLINK_INPUTMAX = 79;    // characters of a line typed by the sysop

// Uniform random number in 0 .. n - 1 (0 for n 0). Defaults to the system's
// cryptographic generator; tests replace it.
extern uint32_t (*pw_random)(uint32_t n);

// Hooks into services beside this one; a null hook is skipped.
struct password_hooks_t {
    // Shows a text file of the login ("pwonly"); 1 when it existed.
    int (*readtext)(const char* name) = nullptr;
    // The sysop's warning when disk space is short.
    void (*disk_warning)() = nullptr;
    // The link's outgoing connection for the downlink terminal: connects
    // from own call to destination (both upper case, own at least 16
    // bytes); 1 when connected, the current task's channel is then the link.
    int (*makeconn)(char* own, char* destination) = nullptr;
    // Disconnects the current task's channel, waiting until it is down.
    void (*disconnect)() = nullptr;
};
extern password_hooks_t password_hooks;

// Name of a password type: "Plover", "MD2", "MD5", "inactive" for 100,
// "" for any other value.
const char* pw_name(int type);
// Type code of a name (any case): 100 for "OFF" and "INACTIVE", 0..2 for
// the type names, 101 for an empty or unknown text.
int pw_type(const char* text);

// Plover challenge on password (length n): five positions 1..n, all
// different when n is 5 or more. numbers (size bytes) gets " %d" for each
// position, expected (PLOVER_COUNT + 1 bytes) the characters at them. An
// empty password gives empty texts.
void pw_challenge(const char* password, char* numbers, size_t size, char* expected);
// 1 when the non-empty expected text occurs in answer, else 0.
int pw_answered(const char* expected, const char* answer);
// Prints the Plover challenge line "<boxcall>> <numbers>", reads the answer
// and checks it. 1 passed, 0 failed (always 0 for an empty password).
int pw_check(const char* password);

// The digest (kind MD_2 or MD_5) of text as 32 lower-case hexadecimal digits
// in hex (MD_HEX bytes). Another kind is traced and gives "" and 0.
int md_digest(int kind, const char* text, char* hex);
// Digest challenge: challenge (MD_CHALLENGE bytes) gets "[" ten random
// digits "]", expected (MD_HEX bytes) the digest of the digits followed by
// the password; "" for an unknown kind.
void md_challenge(int kind, const char* password, char* challenge, char* expected);
// Prints the digest challenge line, reads the answer (at most 32
// characters) and compares it without regard to case. 1 passed, 0 failed
// (always 0 when there is no expected answer).
int md_check(int kind, const char* password);

// The login password check of a user: type 0 Plover, 1 MD2, 2 MD5; any
// other type fails. 1 passed.
int userpw_check(int type, const char* password);

// Line n (1-based) of passwd.trn without its line end, cut to size - 1
// characters. Returns the full length of the line, or -1 when the file or
// the line is missing (buffer is then "").
int passwd_line(int n, char* buffer, size_t size);

// SYS: the Plover check against line 1 of passwd.trn. Sets the task's sysop
// mark on success (logs and disk warning) and returns the mark.
int getpw();
// MD2 (kind MD_2, line 2) or MD5 (MD_5, line 3) sysop check; returns the mark.
int md_sysop(int kind);

// Byte offset of the one-time code of a login at day of month, hour, minute.
long pad_offset(int day, int hour, int minute);
// 1 when code is exactly the PAD_CODELEN characters of file at the offset
// of the current task's login time (local time); 0 otherwise and when the
// file is missing or too short.
int priv_check(const char* code, const char* file);

// Commands of the command table. The argument is the text behind the word.
// SYS and SYSOP: "o..." clears the sysop mark, anything else runs getpw.
void cmd_sysop(const char* argument);
// PW: the user's own password with USERPW 3, else as SYS.
void cmd_pw(const char* argument);
// PRIV <code>.
void cmd_priv(const char* argument);
// MD2 and MD5 (kind MD_2 or MD_5).
void cmd_md(int kind);

// Sysop commands. PWGEN [file]: a new password list; SETPW <call> <n>: line
// n of userpw.trn becomes the user's password.
void pwgen(const char* argument);
void setpw(const char* argument);

// The downlink terminal (sysop): connects to the station of the argument
// (call and digipeaters) and relays lines typed by the sysop and characters
// received until the link is gone or the sysop types ":d". After the sysop
// typed "pw", "sy" or "//j" the next challenge received is answered.
void downlink(const char* argument);

// The downlink terminal's password for a station: the line after the first
// pair line of passwd.trn that occurs in call (any case; trailing
// characters other than letters and digits removed), else line 1; padded
// with "0" to DOWNLINK_PWLEN characters. password holds DOWNLINK_PWLEN + 1.
void downlink_password(const char* call, char* password);
// The automatic answer to one received line, with the station's padded
// password: a numeric challenge ("xx) 12345") gets the weighted digit sum,
// a Plover challenge ("CALL> 3 1 10 7 2") six groups of five characters,
// one of them the answer. 1 and answer (size bytes) filled, or 0 when the
// line is no challenge.
int downlink_answer(const char* line, const char* password, char* answer, size_t size);

}  // namespace tarn
