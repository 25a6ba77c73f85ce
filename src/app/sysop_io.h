// The sysop's commands that move a task's input or output to a file, and
// the ones that run programs: EXPORT, IMPORT, OSHELL, BATCH.
//
// EXPORT sends the output of one command into a file: the task's output
// becomes the file and its input "none", so that the next line the task
// reads (getline) closes the file and brings the saved kinds back. IMPORT
// makes a command file the task's input until the file ends. Both rely on
// the line reader of connection/userio for the way back.
#pragma once

#include "app/commands.h"

namespace tarn {

constexpr int EXPORT_NAMEMAX = 50;   // characters of the file name of EXPORT

// EXPORT [-abu] <file> [command]: A appends, B writes binary, U runs the
// command without the sysop mark.
int scmd_export(cmdcall_t& call);
// IMPORT <file>: sysimport.
int scmd_import(cmdcall_t& call);
// OSHELL [command]: the command, or an interactive shell, through runext.
int scmd_oshell(cmdcall_t& call);
// BATCH <name>: runbatch.
int scmd_batch(cmdcall_t& call);

// The import of a command file: name lower-cased, ".imp" added when it has
// no extension, opened as the task's input. A task that already reads from
// or writes to a file hands the name (cut at ".imp") to runbatch instead.
// "Syntax: IMPORT <filename>\n" for an empty name, "import: file not
// found.\n" when the file cannot be opened.
void sysimport(const char* name);

}  // namespace tarn
