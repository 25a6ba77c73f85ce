#include "maint/sysinfomail.h"

#include <cstdio>
#include <string>

#include "session/import.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/mailname.h"

namespace tarn {

namespace {

const char* const explanation =
    "===========================\n"
    "This mail is generated automatically once a month and should inform\n"
    "you about not forwarded usermails and unknown target bbs.\n"
    "Use \"f [-h] <call> 1- @ BBS\" to put held usermails in forward again\n"
    "and check your fwd.trn for correct forward settings! A correct fwd.trn\n"
    "file will avoid confusing users because mails are delivered in expected\n"
    "time and of course will reduce the next sysinfo mail in lenght! ;-)\n\n";

const std::string dashes = std::string(78, '-') + "\n";

std::string temp_name(const char* extension) { return std::string("temp/") + time2f(0) + extension; }

// Writes text to the file with mode; false (and the trace) when it cannot
// be opened.
bool write_file(const std::string& path, const char* mode, const std::string& text) {
    FILE* f = s_fopen(path.c_str(), mode);
    if (!f) {
        trace(T_SERIOUS, "sysop_sysinfomail", "can't open %s", path.c_str());
        return false;
    }
    std::fputs(text.c_str(), f);
    s_fclose(f);
    return true;
}

// Appends the heading and the output of command to the mail file: an
// import task exports the command's output into it; the import file goes
// once neither file is in use any more.
void append_output(const std::string& mail, const char* heading, const char* command) {
    if (!write_file(mail, "sab", std::string(heading) + dashes)) return;
    std::string imp = temp_name(".imp");
    if (!write_file(imp, "swt", "exp -a " + mail + " " + command + "\n")) return;
    startimport(imp.c_str());
    while (sema_state(mail.c_str()) || sema_state(imp.c_str())) wdelay(SYSINFO_WAIT_MS);
    s_remove(imp.c_str());
}

}  // namespace

void sysop_sysinfomail() {
    lastfunc("sysop_sysinfomail");
    const char* box = boxparams.boxcall;
    std::string mail = temp_name("");
    char head[160];
    std::snprintf(head, sizeof head, "SP %s < %s Monthly sysinfo from %s\nMonthly sysinfo from %s\n",
                  boxparams.sysopcall, box, box, box);
    if (!write_file(mail, "sw+b", std::string(head) + explanation)) return;
    append_output(mail, "\nNot forwarded usermails \"d -n u m\":\n", "d -n u m");
    append_output(mail, "\nUnknown target bbs \"p -sfn\":\n", "p -sfn");
    if (!write_file(mail, "sab", "\nnnnn\nimpdel\n")) return;
    startimport(mail.c_str());
}

}  // namespace tarn
