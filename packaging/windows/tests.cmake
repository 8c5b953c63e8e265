# The Windows installer, built from this build's zip by packaging/windows/build-msi, under Wine in
# the Windows tests' session: installed, run into the missing-runtime dialog, replaced by a higher
# version and removed. It runs alone, as it lists every window of the session.
add_test(NAME windows.msi
         COMMAND ${DEBIAN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/package/msi_test.py
                 ${wine_sh} ${wine_state} ${package_zip} $<TARGET_FILE:window_text>
                 ${PROJECT_VERSION})
set_tests_properties(windows.msi PROPERTIES LABELS "windows;package" FIXTURES_REQUIRED wine
                                            RUN_SERIAL TRUE TIMEOUT 600)
