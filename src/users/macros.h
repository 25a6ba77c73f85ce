// Percent macros of prompts and beacon texts.
//
// "%x" in a user's prompt or in the beacon head stands for a value of the
// moment: "%b" the current board, "%t" the time, "%c" the login call, ... (the
// table in macros.cpp). A letter without a macro stays as it is, percent
// sign included; "%%" is one percent sign.
//
// Some values belong to subsystems that sit above or beside this one (CPU
// load, check list, link interface, user database). Each of them is reached
// through a hook of makro_hooks that the owning subsystem installs at start;
// while a hook is not installed its macro expands to an empty text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

constexpr size_t MAKRO_LEN = 80;   // size of every destination, terminator included

struct makro_hooks_t {
    // %a: mean CPU load of the last eight samples in per cent (watchdog, kernel).
    int (*cpu_average)() = nullptr;
    // %e: new check-list entries of the current task (check list).
    long (*checklist_new)() = nullptr;
    // %k: entries of the check list (check list).
    long (*checklist_entries)() = nullptr;
    // %f: capacity figure of the link interface (link); shown divided by three.
    long (*link_capacity)() = nullptr;
    // %h: help level of the current user (user database).
    int (*helplevel)() = nullptr;
    // %l: last login of the current user, 0 = never (user database).
    int32_t (*lastlogin)() = nullptr;
};
extern makro_hooks_t makro_hooks;

// Writes the expansion of macro letter into dest (MAKRO_LEN bytes) and
// returns dest. An unknown letter gives '%' and the letter.
char* chartomakro(char letter, char* dest);
// Copies text into dest (MAKRO_LEN bytes) with every "%x" expanded; copying
// stops before a character or expansion that would make the result longer
// than 79 characters. Returns dest.
char* expandmakro(const char* text, char* dest);

}  // namespace tarn
