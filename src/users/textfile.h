// The text files of the directory "msg" that the login and a few commands
// show: "msg/<name>.<language>", the name and the language code in lower
// case ("ctext" in language DL is msg/ctext.dl).
//
// Names used: ctext (connect text), cnew (users of help level 2), cein
// (before the new-user questions), cstat4 (status-4 refusal), pwonly
// (password needed), qtext (quit text), info (INFO) and aktuell (the news).
// A text is taken in the file language of the user's language (ms
// MS_FILELANG), else in GB, else in DL; a missing text is skipped silently.
#pragma once

#include <string>

namespace tarn {

constexpr const char* TEXT_DIR = "msg";
constexpr const char* TEXT_NEWS = "aktuell";

// The path of text name in language code (lower-cased by the file layer).
std::string textfile_path(const char* name, const char* language);

// The path of the first of the three languages in which text name exists,
// or "" when it exists in none.
std::string textfile_find(const char* name);

// Shows text name to the current user character by character; "%" and a
// letter are replaced by that macro's expansion, and a line feed is added
// when the text does not end with one. 1 when a text was shown, 0 when none
// exists.
int readtext(const char* name);

// The news text. Without force it is shown only when it is newer than the
// user's last login: language text 66 with its time, the text, the user's
// extra line feeds. With force it is shown in any case, or language text 67
// when there is none. Returns 1 when the news were shown.
int aktuell(int force);

}  // namespace tarn
