// Import tasks and batch runs.
//
// An import task executes a file of mailbox commands as a login of the
// mailbox's own call on the port "Import" (sysop rights, no output): the
// generated mails of genmail, and the ".imp" file a batch run leaves
// behind. A file that contains the command IMPDEL is deleted when the import
// has read it.
//
// A batch run executes "<name>.bat" as a shell script in the home
// directory, with its output in "<name>.out" and the shell's own messages in
// "<name>.err", and then imports "<name>.imp" when the script made one. The
// mailbox keeps scheduling while the script runs.
#pragma once

namespace tarn {

constexpr unsigned SENDLOCK_WAIT_MS = 30130;   // between two looks at "sendlock"

// Starts an import task on the command file path. Its task id, or -1.
int startimport(const char* path);

// Task entry of an import task; the parameter is the file name.
void mbimport(char* path);

// Runs the batch file of name (cut at its first "."). Returns the script's
// exit status, or -1 when there is no "<name>.bat" or it could not be run.
int runbatch(const char* name);

}  // namespace tarn
