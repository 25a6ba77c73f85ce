# What `cmake --install` puts where (with DESTDIR and CMAKE_INSTALL_PREFIX):
#   sbin/tarnmail                      the program
#   share/tarnmail/msg/                the language and help files it ships
#                                      (the program also carries them and
#                                      writes them into a home that lacks them)
#   share/tarnmail/home/               the example home: init.trn, link.trn,
#                                      fwd.trn, crontab.trn with comments
#   lib/systemd/system/tarnmail.service (/lib/... for the prefix /usr)
#   share/man/man8/tarnmail.8, share/man/man5/{init,link,fwd,crontab}.trn.5
#   /etc/logrotate.d/tarnmail          rotation of the trace files
#   share/doc/tarnmail/                the documents of docs/
include(GNUInstallDirs)

install(TARGETS tarnmail RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(DIRECTORY data/msg DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnmail)
install(FILES dist/home/init.trn dist/home/link.trn dist/home/fwd.trn dist/home/crontab.trn
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnmail/home)

# The unit names the program where this install puts it.
set(TARNMAIL_SBIN ${CMAKE_INSTALL_FULL_SBINDIR})
configure_file(dist/tarnmail.service.in ${CMAKE_CURRENT_BINARY_DIR}/tarnmail.service @ONLY)
# Debian 12 keeps the units of packages in /lib/systemd/system; under any
# other prefix (/usr/local) systemd finds them in PREFIX/lib/systemd/system.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TARNMAIL_UNITDIR /lib/systemd/system)
else()
  set(TARNMAIL_UNITDIR lib/systemd/system)
endif()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tarnmail.service DESTINATION ${TARNMAIL_UNITDIR})

file(GLOB TARNMAIL_DOCS ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.md)
install(FILES ${TARNMAIL_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/formats DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(FILES dist/man/tarnmail.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES dist/man/init.trn.5 dist/man/link.trn.5 dist/man/fwd.trn.5 dist/man/crontab.trn.5
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES dist/tarnmail.logrotate DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d
        RENAME tarnmail)
