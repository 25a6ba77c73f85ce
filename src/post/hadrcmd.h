// The commands on the hierarchical-address database: PATH (with its search
// listing -S and the sysop edit -E), FIND, FWDCHECK, and the record display
// they share. Each writes into a caller's sink, so the command table decides
// where the text goes; options are the command's option letters (bit n =
// letter 'A' + n) as the command interpreter parsed them.
//
// Routes come from hadr_hooks.route (the forward routing); the address
// given becomes the current task's at address, as for a mail to it.
#pragma once

#include <cstdint>

#include "users/userlist.h"

namespace tarn {

// PATH (mode 1), FIND (mode 2); mode 0 reports only an unknown route (the
// SEND dialogue). args: the command's argument with the option words taken out.
void showpath(char* args, int mode, uint32_t options, const listsink_t& out);
// The listing of PATH -S and of the sysop command NEW (options S, F, C).
void browse_hadr(const char* text, uint32_t options, const listsink_t& out);
// PATH -E (sysop only): -D delete, -W clear the routing-protocol data, -H
// set the header, -A set the address (creating the record), -T set the date.
void hadr_edit(uint32_t options, const char* args, const listsink_t& out);
// Prints the record of address; with option R also its routing-protocol data.
void show_hadr(const char* address, uint32_t options, const listsink_t& out);
// FWDCHECK: the configured route against the best one the statistics show.
void fwdcheck(char* args, uint32_t options, const listsink_t& out);

}  // namespace tarn
