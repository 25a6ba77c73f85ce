// The sysop's file commands: showing and searching files (CAT, RTEXT, TAIL,
// BEGIN, SLR, CLOG, GREP, TGREP), the plain file operations (ORM, OMV, OCP,
// OMD, APPEND) and the file digests (MD2SUM, MD5SUM).
//
// Every file name the sysop types must stay below the home directory
// (inside_home); a name that leads elsewhere is answered as a file that
// cannot be opened, with the command's own failure text.
#pragma once

#include <cstddef>

#include "app/commands.h"

namespace tarn {

constexpr long BEGIN_LIMIT = 2000;        // BEGIN: characters from the start
constexpr long TAIL_LIMIT = 2000;         // TAIL: bytes from the end
constexpr unsigned TAIL_FOLLOW_MS = 349;  // TAIL -F: pause while nothing is appended
constexpr int GREP_PATTERNMAX = 60;       // characters of the pattern of GREP, TGREP
constexpr int APPEND_LINEMAX = 80;        // characters of the line of APPEND
constexpr size_t MDSUM_PIECE = 1024;      // MD2SUM, MD5SUM read this much at a time

// RTEXT, CAT <file>: the whole file as text, then Ctrl-Z and a line feed.
int scmd_cat(cmdcall_t& call);
// TAIL [-F] <file>: the end of the file; with F the file is followed.
int scmd_tail(cmdcall_t& call);
// BEGIN <file>: the start of the file.
int scmd_begin(cmdcall_t& call);
// SLR, CLOG [options] [pattern]: the system log, the command log.
int scmd_showlog(cmdcall_t& call);
// GREP [options] <pattern> <file>.
int scmd_grep(cmdcall_t& call);
// TGREP [options] [pattern] <partner>: a partner's forward trace.
int scmd_tgrep(cmdcall_t& call);
// ORM <file>, OMV <old> <new>, OCP <source> <destination>, OMD <directory>.
int scmd_orm(cmdcall_t& call);
int scmd_omv(cmdcall_t& call);
int scmd_ocp(cmdcall_t& call);
int scmd_omd(cmdcall_t& call);
// APPEND <line> <file>: the line (quoted when it has blanks) at the file's end.
int scmd_append(cmdcall_t& call);
// MD2SUM, MD5SUM <file>.
int scmd_mdsum(cmdcall_t& call);

}  // namespace tarn
