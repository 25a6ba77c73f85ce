// The NNTP door: the boards as news groups for a news reader (RFC 3977,
// the reader's part, with AUTHINFO USER/PASS of RFC 4643).
//
// A board is the group of its path in lower case, "/" as "." ("tech",
// "ham.dx"); an article's number is the message's number in the board
// (READ's), its Message-ID <BID@BOXCALL>. Everything but CAPABILITIES,
// MODE READER, AUTHINFO, DATE, HELP and QUIT needs the login (call sign and
// TTY password). Commands: LIST [ACTIVE|NEWSGROUPS] [wildmat], GROUP,
// LISTGROUP, ARTICLE, HEAD, BODY, STAT (by number or by Message-ID within
// the group), NEXT, LAST, OVER/XOVER, POST. A post goes to the board of
// its first group in Newsgroups, with the distribution of a Distribution
// field (its first word), through the SEND flow: the acceptance rules may
// refuse it (441 with the reason).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/mailview.h"

namespace tarn {

// A line read: a posted article's (RFC 5322 2.1.1); command lines are
// shorter (512, RFC 3977 3.1).
constexpr size_t NNTP_LINE_MAX = 998;
constexpr unsigned NNTP_IDLE_S = 600;

class NntpBackend {
public:
    virtual ~NntpBackend() = default;
    virtual DoorLogin login(const std::string& call, const std::string& password) = 0;
    // The groups in order.
    virtual std::vector<std::string> groups() = 0;
    // The articles of a group and its highest number; false for no such group.
    virtual bool articles(const std::string& group, std::vector<mailitem_t>& items, uint32_t& last) = 0;
    // An article as an Internet message with LF line ends ("" unreadable).
    virtual std::string message(const std::string& group, const mailitem_t& item) = 0;
    // False while the user may read no more bulletins today (USERQUOTA).
    virtual bool may_read() = 0;
    // Marks an article retrieved whole (the read counters of READ).
    virtual void retrieved(const std::string& group, const mailitem_t& item) = 0;
    // Stores a posted article (LF line ends): "" done, else the reason.
    virtual std::string post(const std::string& article) = 0;
    // The largest article accepted.
    virtual size_t size_limit() = 0;
};

class NntpSession {
public:
    NntpSession(NntpBackend& backend, std::string host);
    std::string greeting() const;
    // One line (without line end; toolong: over the bound). The reply with
    // CR LF line ends, multi-line ones with their final "."; "" while a
    // posted article is being read.
    std::string input(const std::string& line, bool toolong = false);
    bool done() const { return done_; }

private:
    std::string command(const std::string& word, const std::string& arg);
    std::string authinfo(const std::string& arg);
    std::string list(const std::string& arg);
    std::string group(const std::string& arg, bool listing);
    std::string article(const std::string& word, const std::string& arg);
    std::string step(int direction);
    std::string over(const std::string& arg);
    std::string post_line(const std::string& line, bool toolong);
    // The article arg names (number, Message-ID or the current one); null
    // with the error reply in err.
    const mailitem_t* find(const std::string& arg, std::string& err);

    NntpBackend& backend_;
    std::string host_;
    bool done_ = false, authed_ = false, posting_ = false;
    DotText post_;
    std::string user_, group_;
    std::vector<mailitem_t> items_;
    uint32_t last_ = 0;
    long current_ = -1;                    // index into items_, -1 for none
};

// True when name matches the wildmat pattern (RFC 3977 4: "*", "?",
// comma-separated alternatives, "!" negates a later alternative).
bool nntp_wildmat(const std::string& pattern, const std::string& name);

// Installs the NNTP door (port "NNTP") over the mailbox.
void nntp_install();

}  // namespace tarn
