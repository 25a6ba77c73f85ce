// The monthly system-information mail to the sysop, started by the crontab
// at 00:00 on the first day of a month.
//
// The mail is built as an import file in "temp": its SEND line and an
// explanation, then the output of two mailbox commands, each appended by an
// import task that runs "exp -a <file> <command>" (EXPORT), then the end of
// the text and IMPDEL. The file itself is then imported, which sends the
// mail to the sysop's call and deletes the file:
//
//   SP <sysopcall> < <boxcall> Monthly sysinfo from <boxcall>
//   Monthly sysinfo from <boxcall>
//   ... explanation ...
//   Not forwarded usermails "d -n u m":      the users' mail not forwarded
//   ------------------------------------------------------------------------------
//   <output of DIR -N U M>
//   Unknown target bbs "p -sfn":             mailboxes without a route
//   ------------------------------------------------------------------------------
//   <output of PATH -SFN>
//   nnnn
//   impdel
#pragma once

namespace tarn {

constexpr unsigned SYSINFO_WAIT_MS = 107;   // between two looks at the files in use

// Writes and sends the mail; runs in the caller's task (it waits for the
// import tasks). A file that cannot be created: level-2 trace "can't open %s".
void sysop_sysinfomail();

}  // namespace tarn
