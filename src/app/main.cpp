// The program entry: everything is wired in app/desktop.
#include "app/desktop.h"
#include "kernel/startup.h"

int main(int argc, char** argv) { return tarn::tarnmail_main(argc, argv, tarn::desktoptask, tarn::desktop_boot); }
