# Run by cpack once the files are laid out in CPACK_TEMPORARY_DIRECTORY,
# before it makes the setup: what the setup installs and its uninstaller
# removes, file by file, in the order of their names. NSIS's "File /r" and
# CPack's own lists follow the order the disk lists the folder in, which
# differs from one machine to the next, and would make each build's setup
# differ.

if(NOT CPACK_GENERATOR STREQUAL "NSIS")
    return()
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
    "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT files)
set(install "")
set(uninstall "")
set(folders "")
set(into "-")
foreach(file IN LISTS files)
    string(REPLACE "/" "\\" name "${file}")
    get_filename_component(folder "${file}" DIRECTORY)
    if(NOT folder STREQUAL into)
        set(into "${folder}")
        string(REPLACE "/" "\\" windows "\\${folder}")
        if(folder STREQUAL "")
            set(windows "")
        endif()
        string(APPEND install "  SetOutPath \"$INSTDIR${windows}\"\n")
    endif()
    string(APPEND install "  File \"\${INST_DIR}\\${name}\"\n")
    string(APPEND uninstall "  Delete \"$INSTDIR\\${name}\"\n")
    while(NOT folder STREQUAL "")
        list(APPEND folders "${folder}")
        get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
endforeach()
# What follows in the setup (shortcuts) works from the install folder.
string(APPEND install "  SetOutPath \"$INSTDIR\"\n")
# Each folder once, those inside another first.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
set(remove "")
foreach(folder IN LISTS folders)
    string(REPLACE "/" "\\" name "${folder}")
    string(APPEND remove "  RMDir \"$INSTDIR\\${name}\"\n")
endforeach()

set(CPACK_NSIS_FULL_INSTALL "${install}")
set(CPACK_NSIS_DELETE_FILES "${uninstall}")
set(CPACK_NSIS_DELETE_DIRECTORIES "${remove}")
