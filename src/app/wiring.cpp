#include "app/wiring.h"

#include "app/cmd_erase.h"
#include "app/commands.h"
#include "app/cmd_talk.h"
#include "app/webdoor.h"
#include "post/genmail.h"
#include "session/import.h"
#include "session/login.h"
#include "post/mailtransfer.h"
#include "session/runutil.h"
#include "maint/sysinfomail.h"
#include "app/sysopcmd.h"
#include "session/tellping.h"
#include "session/usersession.h"
#include "connection/beep.h"
#include "connection/runext.h"
#include "connection/tasklist.h"
#include "connection/taskstate.h"
#include "console/window.h"
#include "door/door.h"
#include "door/nntp.h"
#include "door/pop3.h"
#include "door/smtp.h"
#include "forward/fwdconnect.h"
#include "post/fwdconfig.h"
#include "forward/fwdlines.h"
#include "post/hadrrec.h"
#include "post/queue.h"
#include "post/route.h"
#include "post/routedata.h"
#include "forward/fwdquality.h"
#include "post/wpqueue.h"
#include "forward/wpreceive.h"
#include "forward/wpsend.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/trace.h"
#include "kernel/watchdog.h"
#include "link/l2link.h"
#include "connection/userio.h"
#include "store/bid.h"
#include "maint/crontab.h"
#include "maint/postfwd.h"
#include "maint/purge.h"
#include "maint/reorg.h"
#include "store/beacon.h"
#include "store/boards.h"
#include "store/checklist.h"
#include "store/convert.h"
#include "util/fileutil.h"
#include "store/erase.h"
#include "store/indexbuild.h"
#include "users/macros.h"
#include "store/maildir.h"
#include "store/mailheader.h"
#include "post/accept.h"
#include "post/savemail.h"
#include "store/readmail.h"
#include "transfer/autobin.h"
#include "transfer/yapp.h"
#include "users/langtext.h"
#include "users/password.h"
#include "session/settings.h"
#include "users/userdb.h"
#include "web/pageframe.h"

namespace tarn {

void install_hooks() {
    taskstate_install();
    tasklist_install();
    console_open();
    // An interactive shell at the console gets the terminal meanwhile.
    runext_hooks.terminal_release = &console_suspend;
    runext_hooks.terminal_take = &console_resume;
    routedata_install();
    makro_hooks.cpu_average = &cpu_average;

    // The web pages run the mailbox's commands.
    web_hooks.command = &docommand;
    // The link listener hands its callers to the login and the session.
    link_hooks.usertask = &boxusertask;
    link_hooks.getlogin = &getlogin;
    link_hooks.usersession = [](const char* call, const char* port, const char* tocall, const char* addr) {
        if (taskstate_t* ts = curstate()) tarn::fmt_text(ts->remoteaddr, sizeof ts->remoteaddr, "%.17s", addr);
        usersession(call, port, tocall);
    };
    // The front ends for browsers and mail clients.
    door_install();
    smtp_install();
    pop3_install();
    nntp_install();
    web_install();
    link_hooks.talk = &mbtalk;
    link_hooks.beep = &beep;
    link_hooks.checkbreak = &checkbreak;
    boxuser_link.flushin = &l2flushin;
    boxuser_link.disconnect = &l2disconnect;
    boxuser_link.tocall = [](char* buffer, size_t size) {
        char text[L2_CALLTEXT];
        l2tocall(text);
        tarn::fmt_text(buffer, size, "%s", text);
    };

    // The message store and the BID database.
    mailheader_hooks.bid_new = &bid_new;
    indexbuild_hooks.bidnewfilename = &bidnewfilename;
    indexbuild_hooks.bidrein = &bidrein;
    indexbuild_hooks.checklist_add = &checklist_add;
    makro_hooks.checklist_new = &checkcount;
    makro_hooks.checklist_entries = &checklist_entries;
    boards_hooks.bid_count = [] { return long(bid_count()); };
    // The figures of the STATUS LIMITS table.
    boards_hooks.convert_entries = &cvt_count;
    boards_hooks.fwd_partners = [] { return fwdtab.partnercount; };
    boards_hooks.fwd_destinations = [] { return fwdtab.destcount; };
    boards_hooks.fwd_destination_chars = [] { return fwdtab.destlen; };
    boards_hooks.hadr_count = [] {   // record 0 is the placeholder
        const long records = long(filesize(HADR_FILE) / HADR_RECSIZE);
        return records > 0 ? records - 1 : 0L;
    };
    boards_hooks.hadr_limit = [] { return long(HADR_MAXRECORDS); };
    boards_hooks.languages = [] { return msg_count(0); };
    boards_hooks.language_limit = [] { return msg_count(1); };
    maildir_hooks.nodir = [](const char* name) { putf(ms(35), name); };
    readmail_hooks.genmail = [](const char* cmdline, const char* text) { genmail(cmdline, text); };
    readmail_hooks.markerased = &erase_after_read;
    readmail_hooks.mbsend = [](char* line) { mbsend(line, 0); };
    beacon_hooks.sendui = &l2sendui;

    // The maintenance jobs: batch files, the mail beacon, the purge's
    // notices (a generated mail, fed as genmail feeds its files), the
    // repair counter and the reorganisation.
    cron_hooks.runbatch = &runbatch;
    cron_hooks.beacon = &mailbeacon;
    cron_hooks.postfwd = &postfwd;
    cron_hooks.sysinfo = &sysop_sysinfomail;
    purge_hooks.notices = [](const char* path) {
        if (genmail_feed) genmail_feed(path);
        else trace(T_LOG, "mbpurge", "notices left in %s", path);
    };
    purge_hooks.purgecheck = &purgecheck;
    bid_hooks.repair = userdb_hooks.repair = checklist_hooks.repair = &repair_raise;

    // The reorganisation: from the crontab and the end of a purge as a task
    // of its own, from the check list and the BID database when they find
    // damage, and in the purge's task after the check-list compaction.
    cron_hooks.reorg = purge_hooks.reorg = &reorg_task;
    checklist_hooks.start_reorg = [](const char* letters) { reorg_start(letters); };
    checklist_hooks.run_reorg = &reorg;
    bid_hooks.start_reorg = [] { reorg_start("I"); };
    sysop_hooks.reorg = &reorg_start;
    sysop_hooks.postfwd = [] { return newtask(TF_MAILBOX | TF_BACKGROUND, 0, &postfwd, "Postfwd"); };

    // The sysop: the disk warning when the mark is gained, and the link's
    // outgoing connections for the downlink terminal (CONNECT).
    login_hooks.disk_warning = password_hooks.disk_warning = &disk_warning;
    password_hooks.makeconn = &makeconn;
    password_hooks.disconnect = [] { l2disconnect(1); };

    // The user settings: the new-user questions of the login, the renewal
    // of an old home mailbox, and their notices as generated mails.
    login_hooks.alter = &mbalter;
    login_hooks.refresh_mybbs = [](const char* call, const char* mybbs) {
        set_mybbs(call, mybbs, 0, bid_new(), call, 0, nullptr);
    };
    settings_hooks.genmail = [](const char* cmdline, const char* text) { genmail(cmdline, text); };

    // The white-pages and routing exchange: home mailboxes set here go out
    // as records, the link quality as routing records, an update message
    // is prepared at the start of every forward and entered by an import
    // task, and every message saved is looked at as a received update.
    settings_hooks.propagate = &wp_mline;
    fwdquality_hooks.rline = &wp_rline_fields;
    fwd_hooks.gen_wpmail = [](const char* call) { gen_wpmail(call); };
    wpsend_hooks.startimport = &startimport;
    savemail_hooks.wpscan = [] { scan_wp(); };

    // Saving mail: routing, generated mails fed back through SEND.
    route_install();
    genmail_feed = [](const char* path) { startimport(path); };
    savemail_hooks.genmail = [](const char* cmd, const char* text) { genmail(cmd, text); };
    queue_hooks.genmail = [](const char* cmd, const char* text) { genmail(cmd, text); };
    savemail_hooks.newcall = &get_newcall;
    // A received "E" system message is an erase notice: its own BID is the
    // notice's, its title the erased bulletin's.
    accept_hooks.remote_erase = [](const char* bid, const char*, const char* sender, const char* login) {
        const taskstate_t* ts = curstate();
        remerase(ts ? ts->atbbs : "", ts ? ts->bid : "", sender, bid, login, "", 0, "");
    };
    erase_hooks.requeue = [] { weiterleiten(0, curstate()->dest); add_fwdfile(curstate()->rxfrom, 0, 1); };
    // FORWARD routes and queues the readdressed mail; an erase that must
    // reach the neighbours goes out as an E record and a system message.
    erase_hooks.route = [](const char* addressee) { return weiterleiten(0, addressee); };
    erase_hooks.queue = [](const char* fromcall) { add_fwdfile(fromcall, 0, 0); };
    erase_hooks.wp_erase = &wp_eline;
    erase_hooks.emfile = &add_emfile;
    erase_hooks.transfer = &mbtransfer;
    accept_hooks.set_mybbs = [](const char* call, const char* address, int32_t time, const char* bid) {
        set_mybbs(call, address, time, bid, curstate() ? curstate()->logincall : "", 0, nullptr);
    };
    savemail_hooks.responder = &tellping_responder;
    // A run utility's AutoBIN and YAPP output goes to the user and is gone
    // afterwards, sent or not.
    runutil_hooks.send_autobin = &send_and_remove<autobin>;
    runutil_hooks.send_yapp = &send_and_remove<yapp>;
    savemail_hooks.notify_addressee = [](const char* call, const char* text) { mailnotice(call, text); };

    // Forwarding: the crontab job, a mail queued in forward time, the
    // user's own store-and-forward, a partner's login; the forward task
    // logs the partner in and out like a user; answers go out as lines.
    cron_hooks.forward = &startfwd;
    queue_hooks.startfwd = [](const char* call) { fwd_start(call); };
    savemail_hooks.userforward = &fwd_userforward;
    login_hooks.fwdsession = &fwdmainloop;
    fwd_hooks.login = [](const char* call) { mblogin(call, LT_FORWARD, ""); };
    fwd_hooks.logout = [] { mblogout(LOGOUT_NORMAL); };
    accept_hooks.fwd_answer = [](const char* line) {
        fwd_putline(line);
        flushout();
    };
}

}  // namespace tarn
