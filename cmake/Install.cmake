# What "cmake --install" (and "make install PREFIX=...") puts in place: the
# programs in bin, their manual pages in share/man/man1 and the pages of
# the files users write in share/man/man5. Test tools and benchmarks stay
# in the build tree.
include(GNUInstallDirs)

set(qelta_programs recsort recjoin recshmload recpart rectrans recagg recuniq
    recimport recdiff jobrun joblog)
install(TARGETS ${qelta_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

file(GLOB qelta_man1 CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/man1/*.1)
file(GLOB qelta_man5 CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/man5/*.5)
install(FILES ${qelta_man1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${qelta_man5} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
