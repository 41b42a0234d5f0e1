# Run by CPack's External generator once the portable folder is laid out in
# CPACK_TEMPORARY_DIRECTORY: zips it into <package name>.zip with
# windows-zip.py, dated SOURCE_DATE_EPOCH (which the project's CPack
# configuration sets from the last commit, or the tree's newest file).

if(NOT CPACK_IMAGE_VIEWER_PYTHON)
    message(FATAL_ERROR "The zip is made with Python 3, which CMake did not find when it configured the build.")
endif()
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
set(zip "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip")
execute_process(
    COMMAND "${CPACK_IMAGE_VIEWER_PYTHON}" "${CPACK_IMAGE_VIEWER_ZIP_SCRIPT}"
        "${CPACK_TEMPORARY_DIRECTORY}" "${CPACK_PACKAGE_FILE_NAME}" "${zip}" "${epoch}"
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "Could not zip ${CPACK_TEMPORARY_DIRECTORY}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${zip}")
