# qel_ca_bundle(<out_var>): writes the PEM bundle of certificate authorities the launcher trusts
# and sets <out_var> to its path. The bundle is the Mozilla root set as Debian ships it (not
# /etc/ssl/certs, which may hold the build machine's local additions), in file name order so
# builds are reproducible, followed by the file named by QEL_EXTRA_CA_FILE when that is set.
function(qel_ca_bundle out_var)
  set(mozilla_dir "/usr/share/ca-certificates/mozilla")
  file(GLOB certificates "${mozilla_dir}/*.crt")
  list(SORT certificates)
  if(NOT certificates)
    message(FATAL_ERROR "No certificate authorities in ${mozilla_dir}: install ca-certificates")
  endif()
  if(QEL_EXTRA_CA_FILE)
    get_filename_component(extra "${QEL_EXTRA_CA_FILE}" ABSOLUTE)
    if(NOT EXISTS "${extra}")
      message(FATAL_ERROR "QEL_EXTRA_CA_FILE does not exist: ${extra}")
    endif()
    list(APPEND certificates "${extra}")
  endif()

  set(bundle "")
  foreach(certificate ${certificates})
    file(READ "${certificate}" pem)
    # Every certificate ends on its own line, whatever the file's last byte is.
    if(NOT pem MATCHES "\n$")
      string(APPEND pem "\n")
    endif()
    string(APPEND bundle "${pem}")
  endforeach()

  set(out "${CMAKE_BINARY_DIR}/generated/ca_bundle.pem")
  # Written only when it changes, so an unchanged bundle rebuilds nothing.
  file(WRITE "${out}.new" "${bundle}")
  configure_file("${out}.new" "${out}" COPYONLY)
  # A changed or added certificate configures the build again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${certificates} "${mozilla_dir}")
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
