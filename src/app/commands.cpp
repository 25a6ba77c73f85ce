// The command table: one row per command word, in the fixed order of the
// abbreviations, each with its handler.
#include "app/commands.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cmd_alter.h"
#include "app/cmd_auth.h"
#include "app/cmd_check.h"
#include "app/cmd_dir.h"
#include "app/cmd_erase.h"
#include "app/cmd_files.h"
#include "app/cmd_forward.h"
#include "app/cmd_help.h"
#include "app/cmd_send.h"
#include "app/cmd_info.h"
#include "app/cmd_login.h"
#include "app/cmd_navigate.h"
#include "app/cmd_purge.h"
#include "app/cmd_read.h"
#include "app/cmd_route.h"
#include "app/cmd_session.h"
#include "app/cmd_status.h"
#include "app/cmd_talk.h"
#include "app/cmd_users.h"
#include "session/convers.h"
#include "session/runutil.h"
#include "app/sysopcmd.h"
#include "session/tellping.h"
#include "connection/tablematch.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "connection/cmdoptions.h"
#include "users/macros.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "session/settings.h"
#include "connection/user.h"

namespace tarn {

namespace {

// Row helpers: a handler with its rules, job code and option set.
constexpr int16_t NOJOB = -1, NOSET = -1;
constexpr uint16_t TELL_CONV = CF_NOTELL | CF_NOCONVERS;
constexpr uint16_t QUITRULES = CF_NOLF | CF_NOTELL | CF_NOCONVERS;
// A remote TELL arrives in a mail whose sender nobody can verify, and runs
// logged in as that sender: the commands that change stored mail or start a
// forward are refused to it as NAME and MYBBS are. (ALTER runs: within a
// TELL it only shows a few settings and changes nothing.)
constexpr uint16_t CHANGES = CF_NOTELL;

}  // namespace

const command_t commands[CMD_COUNT] = {
    /*  1 */ {"ALTER", cmd_alter, 0, NOJOB, NOSET},
    /*  2 */ {"DIR", cmd_dir, 0, J_SEARCH, OPT_IDIR},
    /*  3 */ {"LIST", cmd_list, 0, J_SEARCH, OPT_ILIST},
    /*  4 */ {"SEND", cmd_send, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /*  5 */ {"SA", cmd_send, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /*  6 */ {"SB", cmd_send, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /*  7 */ {"SP", cmd_send, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /*  8 */ {"READ", cmd_read, CF_NOLF, J_READ, OPT_IREAD},
    /*  9 */ {"TALK", cmd_convers, TELL_CONV, NOJOB, NOSET},
    /* 10 */ {"WRITE", cmd_convers, TELL_CONV, NOJOB, NOSET},
    /* 11 */ {"WALL", cmd_wall, CF_NORESTRICTED | TELL_CONV, NOJOB, NOSET},
    /* 12 */ {"ERASE", cmd_erase, CHANGES | CF_NEEDPW, NOJOB, NOSET},
    /* 13 */ {"FORWARD", cmd_readdress, CHANGES, NOJOB, NOSET},
    /* 14 */ {"TRANSFER", cmd_transfer, CF_NORESTRICTED | CF_NOTELL | CF_NEEDPW, NOJOB, NOSET},
    /* 15 */ {"REPLY", cmd_reply, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /* 16 */ {"HELP", cmd_help, CF_NOTELL, NOJOB, NOSET},
    /* 17 */ {"?", cmd_help, CF_NOTELL, NOJOB, NOSET},
    /* 18 */ {"HEADER", cmd_header, 0, J_READ, OPT_IREAD},
    /* 19 */ {"KOPF", cmd_header, 0, NOJOB, OPT_IREAD},
    /* 20 */ {"CHECK", cmd_check, 0, J_SEARCH, OPT_CHECK},
    /* 21 */ {"CD", cmd_cd, 0, NOJOB, NOSET},
    /* 22 */ {"QUIT", cmd_quit, QUITRULES, NOJOB, NOSET},
    /* 23 */ {"CT", cmd_ct, TELL_CONV, NOJOB, NOSET},
    /* 24 */ {"QT", cmd_qt, TELL_CONV, NOJOB, NOSET},
    /* 25 */ {"BYE", cmd_bye, QUITRULES, NOJOB, NOSET},
    /* 26 */ {"MSG", cmd_convers, TELL_CONV, NOJOB, NOSET},
    /* 27 */ {"MYBBS", cmd_mybbs, CF_NOTELL, NOJOB, NOSET},
    /* 28 */ {"NEXT", cmd_next, CF_NOTELL, NOJOB, NOSET},
    /* 29 */ {"NH", cmd_mybbs, CF_NOTELL, NOJOB, NOSET},
    /* 30 */ {"USERS", cmd_users, 0, NOJOB, NOSET},
    /* 31 */ {"TIME", cmd_time, 0, NOJOB, NOSET},
    /* 32 */ {"DATE", cmd_time, 0, NOJOB, NOSET},
    /* 33 */ {"AKTUELL", cmd_aktuell, 0, NOJOB, NOSET},
    /* 34 */ {"PATH", cmd_path, 0, NOJOB, NOSET},
    /* 35 */ {"CONVERS", cmd_convers, TELL_CONV, NOJOB, NOSET},
    /* 36 */ {"CHAT", cmd_convers, TELL_CONV, NOJOB, NOSET},
    /* 37 */ {"UNERASE", cmd_unerase, CHANGES | CF_NEEDPW, NOJOB, NOSET},
    /* 38 */ {"SETLIFETIME", cmd_setlifetime, CHANGES, NOJOB, NOSET},
    /* 39 */ {"LT", cmd_setlifetime, CHANGES, NOJOB, NOSET},
    /* 40 */ {"STATUS", cmd_status, 0, NOJOB, NOSET},
    /* 41 */ {"LOG", cmd_log, 0, NOJOB, NOSET},
    /* 42 */ {"INFO", cmd_info, 0, NOJOB, NOSET},
    /* 43 */ {"VERSION", cmd_version, 0, NOJOB, NOSET},
    /* 44 */ {"BIDLIST", cmd_bidlist, 0, NOJOB, NOSET},
    /* 45 */ {"PS", cmd_ps, 0, NOJOB, OPT_PS},
    /* 46 */ {"SEMAPHORES", cmd_semaphores, 0, NOJOB, NOSET},
    /* 47 */ {"MEM", cmd_mem, 0, NOJOB, NOSET},
    /* 48 */ {"PW", cmd_pwcheck, CF_NOEXTRALF | TELL_CONV, NOJOB, NOSET},
    /* 49 */ {"SYSOP", cmd_sysopcheck, CF_NOEXTRALF | CF_NOTELL | CF_NEEDPW, NOJOB, NOSET},
    /* 50 */ {"PRIV", cmd_privcheck, TELL_CONV | CF_NEEDPW, NOJOB, NOSET},
    /* 51 */ {"WHOAMI", cmd_whoami, 0, NOJOB, NOSET},
    /* 52 */ {"QUOTA", cmd_quota, 0, NOJOB, NOSET},
    /* 53 */ {"PURGE", cmd_purge, CF_NOTELL | CF_NEEDPW, NOJOB, NOSET},
    /* 54 */ {"PARAMETER", cmd_parameter, 0, NOJOB, NOSET},
    /* 55 */ {"FIND", cmd_find, 0, NOJOB, NOSET},
    // Answers of other programs that arrive as command lines: ignored.
    /* 56 */ {"#OK#", cmd_ignore, 0, NOJOB, NOSET},
    /* 57 */ {"BIN-RX", cmd_ignore, 0, NOJOB, NOSET},
    /* 58 */ {"BIN-TX", cmd_ignore, 0, NOJOB, NOSET},
    /* 59 */ {"(BIN-RX):", cmd_ignore, 0, NOJOB, NOSET},
    /* 60 */ {"(BIN-TX):", cmd_ignore, 0, NOJOB, NOSET},
    /* 61 */ {"(YAPP-RX):", cmd_ignore, 0, NOJOB, NOSET},
    /* 62 */ {"(YAPP-TX):", cmd_ignore, 0, NOJOB, NOSET},
    /* 63 */ {"(DIDADIT-RX):", cmd_ignore, 0, NOJOB, NOSET},
    /* 64 */ {"(DIDADIT-TX):", cmd_ignore, 0, NOJOB, NOSET},
    /* 65 */ {"<GP>:", cmd_ignore, 0, NOJOB, NOSET},
    /* 66 */ {"(WPP)", cmd_ignore, 0, NOJOB, NOSET},
    /* 67 */ {"CRONTAB", cmd_showfile, 0, NOJOB, NOSET},
    /* 68 */ {"CONVAT", cmd_showfile, 0, NOJOB, NOSET},
    /* 69 */ {"REJECT", cmd_showfile, 0, NOJOB, NOSET},
    /* 70 */ {"CONVERT", cmd_showfile, 0, NOJOB, NOSET},
    /* 71 */ {"NAME", cmd_name, CF_NOTELL, NOJOB, NOSET},
    /* 72 */ {"EXIT", cmd_quit, QUITRULES, NOJOB, NOSET},
    /* 73 */ {"F>", cmd_fwdprompt, CF_NOTELL, NOJOB, NOSET},
    /* 74 */ {"FINGER", cmd_users, 0, NOJOB, NOSET},
    /* 75 */ {"SLOG", cmd_showfile, 0, NOJOB, NOSET},
    /* 76 */ {"SWAPLOG", cmd_showfile, 0, NOJOB, NOSET},
    /* 77 */ {"ERLOG", cmd_showfile, 0, NOJOB, NOSET},
    /* 78 */ {"UNKNOWN", cmd_showfile, 0, NOJOB, NOSET},
    /* 79 */ {"SLEEP", cmd_sleep, CF_NOTELL, NOJOB, NOSET},
    /* 80 */ {"SF", cmd_sf, CHANGES, NOJOB, NOSET},
    /* 81 */ {"MAN", cmd_help, CF_NOTELL, NOJOB, NOSET},
    /* 82 */ {"COMMENT", cmd_comment, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /* 83 */ {"FOLLOWUP", cmd_comment, CF_NOTELL | CF_NEEDPW, J_SEND, NOSET},
    /* 84 */ {"LOGOUT", cmd_quit, QUITRULES, NOJOB, NOSET},
    /* 85 */ {"PWLOG", cmd_showfile, 0, NOJOB, NOSET},
    /* 86 */ {"CP", cmd_transfer, CF_NORESTRICTED | CF_NOTELL | CF_NEEDPW, NOJOB, NOSET},
    /* 87 */ {"SFHOLD", cmd_showfile, 0, NOJOB, NOSET},
    /* 88 */ {"FWDCHECK", cmd_fwdcheck, 0, NOJOB, NOSET},
    /* 89 */ {"MD2", cmd_mdcheck, TELL_CONV | CF_NEEDPW, NOJOB, NOSET},
    /* 90 */ {"MD5", cmd_mdcheck, TELL_CONV | CF_NEEDPW, NOJOB, NOSET},
    /* 91 */ {"RLOG", cmd_showfile, 0, NOJOB, NOSET},
    /* 92 */ {"CHECKCOUNT", cmd_checkcount, 0, NOJOB, NOSET},
    /* 93 */ {"RUNUTILS", cmd_runutils, 0, NOJOB, NOSET},
    /* 94 */ {"TELL", cmd_tell, 0, NOJOB, NOSET},
    /* 95 */ {"PING", cmd_ping, 0, NOJOB, NOSET},
    /* 96 */ {"UNREAD", cmd_unread, CHANGES, NOJOB, NOSET},
    /* 97 */ {"IMPDEL", cmd_impdel, CF_NOTELL, NOJOB, NOSET},
    /* 98 */ {"CMDLIST", cmd_cmdlist, 0, NOJOB, NOSET},
    /* 99 */ {"WLOG", cmd_wlog, 0, NOJOB, NOSET},
};

void commands_install() { command_tables_install({commands, &sysopcmd, &sysop_shown}); }

void emptytempdir() {
    lastfunc("emptytempdir");
    mkdir("temp", 0755);
    // Names first, deletions after: the directory is not changed under readdir.
    std::vector<std::string> names;
    if (DIR* d = opendir("temp")) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    int deleted = 0;
    for (const std::string& name : names) {
        std::string path = "temp/" + name;
        // The program's own files are lower case and may be held by a
        // semaphore; anything else was put there from outside.
        bool own = true;
        for (char c : name)
            if (c != ascii_tolower(c)) own = false;
        if ((own ? s_remove(path.c_str()) : std::remove(path.c_str())) == 0) deleted++;
    }
    if (deleted) trace(T_LOG, "emptytempdir", "Cleaned temp directory");
    mkdir("temp", 0755);
}

}  // namespace tarn
