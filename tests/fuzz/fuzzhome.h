// Shared set-up of the fuzz targets: one temporary home directory per
// process, the box parameters of a small test mailbox, and two ways to run
// a body: as a mailbox task of a fresh scheduler (code that needs task
// memory, locks or the link), or under a bare current task (pure parsers).
//
// A body that does not come back (its task was ended by a level-3 trace)
// and a level-4 trace both abort the process, so the fuzzer reports them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "connection/taskstate.h"

namespace tarn::fuzz {

// Makes the temporary home (once) with the directories the mailbox writes
// into, and makes it the current directory.
void home();

// Runs body in a mailbox task of a fresh kernel on the manual clock, with
// the test mailbox's parameters (test::mailbox_params). The task's channel
// is a fake link whose input is link_input (see below); what the task sends
// is dropped.
void in_task(const std::function<void(taskstate_t&)>& body);

// Runs body with a zeroed task block and mailbox state as the current task,
// without the scheduler, with the test mailbox's parameters.
void with_state(const std::function<void(taskstate_t&)>& body);

// Input the fake link of in_task delivers, byte by byte. At its end the
// link reads as hung up (no character, the quit flag set); a task that goes
// on reading is ended as the link layer ends the task of a lost link.
inline std::string link_input;

// The input as text (a NUL ends it, as it ends a C string).
std::string text(const uint8_t* data, size_t size);

// The input cut into lines at LF (a CR before it removed).
std::vector<std::string> lines(const uint8_t* data, size_t size);

// Writes content to name below the home directory.
void write_file(const char* name, const uint8_t* data, size_t size);

}  // namespace tarn::fuzz
