// The stored messages as the mail doors show them: the visible messages of
// a user's mailbox or a board, and one message as an Internet message.
//
// A message keeps its number in its directory (its index record), so the
// numbers of a POP3 session and of a news group stay those of READ. Erased
// messages are not listed, nor those that READ's read lock hides. A message given out has these header fields,
// then its text as stored from line 5 on (the routing lines, the author's
// From/X-Info block, the text); a binary part is left out:
//
//   From: SENDER@ORIGIN        ORIGIN: the mailbox of its first routing line,
//                              this mailbox's address for mail entered here
//   To: DEST@ATBBS             (a bulletin: DEST@bulletin.ATBBS)
//   Subject, Date (its arrival), Message-ID: <BID@BOXCALL>, X-BID, MIME
//   (text/plain, UTF-8 when the text is valid UTF-8, else ISO-8859-1)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

struct mailitem_t {
    uint32_t number = 0;       // position in its directory (READ's number)
    std::string fname;         // message file name
    std::string path;          // message file, relative to the home
    std::string sender, bid, title;
    bool read = false;         // a personal mail read by its addressee
};

// The visible messages of directory name (a call or a board), in order.
// False when there is no such directory (items is then empty).
bool mailview_list(const char* name, std::vector<mailitem_t>& items);
// The number of the last message of directory name, visible or not (0
// when there is none).
uint32_t mailview_last(const char* name);

// The message of item as an Internet message with LF line ends; "" when its
// file cannot be read. group: a "Newsgroups" header field ("" for none).
std::string mailview_message(const mailitem_t& item, const char* group = "");

// The unique id of a message for a client: its BID, else its file name.
std::string mailview_uid(const mailitem_t& item);
// Its Message-ID, with the angle brackets: "<BID@BOXCALL>".
std::string mailview_msgid(const mailitem_t& item);

}  // namespace tarn
