# Packaging checks. The metadata is validated as configured here; the packages are the ones the
# release command builds from the working tree into release-a, and a second release build into
# release-b, from another folder, must give the same bytes.
set(package_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/package)

add_test(NAME package.desktop
         COMMAND ${package_tests}/metadata desktop
                 ${CMAKE_BINARY_DIR}/shell/org.tansyfold.inventory.desktop)
add_test(NAME package.metainfo
         COMMAND ${package_tests}/metadata metainfo
                 ${CMAKE_BINARY_DIR}/shell/org.tansyfold.inventory.metainfo.xml)
set_tests_properties(package.desktop package.metainfo PROPERTIES LABELS package)

add_test(NAME release.build
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/release --worktree
                 --out ${CMAKE_BINARY_DIR}/release-a)
set_tests_properties(release.build PROPERTIES FIXTURES_SETUP release LABELS "package;release"
                                              TIMEOUT 3600)

foreach(check IN ITEMS lintian contents runs)
  add_test(NAME package.deb.${check}
           COMMAND ${package_tests}/deb ${check} ${CMAKE_BINARY_DIR}/release-a ${PROJECT_VERSION})
  set_tests_properties(package.deb.${check} PROPERTIES FIXTURES_REQUIRED release LABELS package
                                                       TIMEOUT 300)
endforeach()

add_test(NAME release.reproducible
         COMMAND ${package_tests}/reproducible ${CMAKE_BINARY_DIR}/release-a
                 ${CMAKE_BINARY_DIR}/release-b)
set_tests_properties(release.reproducible PROPERTIES FIXTURES_REQUIRED release
                                                     LABELS "package;release" TIMEOUT 3600)
