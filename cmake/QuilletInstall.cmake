# Installed layout: programs in bin/, the shared libraries and components in
# a private lib/quillet/, data under share/. Every run-time path is relative
# to the binary ($ORIGIN), so the installed tree can be moved as a whole.
include(GNUInstallDirs)
set(QLT_INSTALL_PRIVATE_LIBDIR lib/quillet)
set(QLT_INSTALL_DATADIR ${CMAKE_INSTALL_DATAROOTDIR}/quillet)
set(QLT_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillet)

function(qlt_install_programs)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${QLT_INSTALL_PRIVATE_LIBDIR}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endfunction()

# Shared objects are not run, so they are installed without the execute bit.
function(qlt_install_private_library)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target}
      LIBRARY DESTINATION ${QLT_INSTALL_PRIVATE_LIBDIR}
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
endfunction()
