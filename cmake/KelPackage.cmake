# The library a host links, and its installed package: headers, kelcast::kelcast
# (static, or shared with -DBUILD_SHARED_LIBS=ON), kelcastConfig.cmake with its
# version file, and kelcast.pc.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

configure_file(${PROJECT_SOURCE_DIR}/include/kelcast/KelVersion.h.in
               ${PROJECT_BINARY_DIR}/include/kelcast/KelVersion.h @ONLY)

# kel_package_library(TARGET ROOTS...): one library of the objects of ROOTS and
# of every kel_* library they stand on. The per-folder libraries stay as they
# are (tests and tools link them); the package library reuses their objects,
# so nothing is compiled twice. What the folders link from outside becomes
# the package library's private dependencies; kelcastConfig.cmake and
# kelcast.pc find the same ones for a host.
function(kel_package_library target)
  set(queue ${ARGN})
  set(seen "")
  set(internal "")
  set(external "")
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      get_target_property(type ${item} TYPE)
      if(NOT imported AND type STREQUAL "STATIC_LIBRARY")
        list(APPEND internal ${item})
        get_target_property(links ${item} LINK_LIBRARIES)
        if(links)
          list(APPEND queue ${links})
        endif()
        continue()
      endif()
    endif()
    list(APPEND external ${item})
  endwhile()

  add_library(${target})
  add_library(kelcast::kelcast ALIAS ${target})
  foreach(lib ${internal})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${lib}>)
  endforeach()
  target_link_libraries(${target} PRIVATE ${external})
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME kelcast EXPORT_NAME kelcast
                        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})

  kel_package_dependencies("${external}")
  install(TARGETS ${target} EXPORT kelcastTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kelcast ${PROJECT_BINARY_DIR}/include/kelcast
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kelcast)
  install(EXPORT kelcastTargets NAMESPACE kelcast:: DESTINATION ${cmake_dir})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kelcastConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/kelcastConfig.cmake
                                INSTALL_DESTINATION ${cmake_dir})
  # 0.x: a new minor version may change the interfaces.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelcastConfigVersion.cmake
                                   COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/kelcastConfig.cmake
                ${PROJECT_BINARY_DIR}/kelcastConfigVersion.cmake DESTINATION ${cmake_dir})
  # The prefix is found from the file's own place, so `cmake --install --prefix` works.
  file(RELATIVE_PATH KEL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" KEL_PC_TO_PREFIX "${KEL_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kelcast.pc.in ${PROJECT_BINARY_DIR}/kelcast.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kelcast.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# Sets, in the caller's caller, what kelcastConfig.cmake runs to find each
# dependency (KEL_PACKAGE_FINDS) and kelcast.pc's link lines (KEL_PC_LINK). A dependency of a kind not known here stops the configuration,
# so the installed package never lacks one.
function(kel_package_dependencies deps)
  set(finds "")
  set(requires "")
  set(libs "")
  set(boost_components "")
  foreach(dep ${deps})
    if(dep STREQUAL "Threads::Threads")
      string(APPEND finds "find_dependency(Threads)\n")
      list(APPEND libs -pthread)
    elseif(dep STREQUAL "glog::glog")
      string(APPEND finds "find_dependency(glog CONFIG)\n")
      list(APPEND requires libglog)
    elseif(dep MATCHES "^Boost::(.+)$")
      if(NOT CMAKE_MATCH_1 STREQUAL "headers")
        list(APPEND boost_components ${CMAKE_MATCH_1})
        list(APPEND libs -lboost_${CMAKE_MATCH_1})
      endif()
    elseif(dep MATCHES "^OpenSSL::(Crypto|SSL)$")
      string(APPEND finds "find_dependency(OpenSSL)\n")
      string(TOLOWER "lib${CMAKE_MATCH_1}" module)
      list(APPEND requires ${module})
    elseif(dep STREQUAL "CURL::libcurl")
      string(APPEND finds "find_dependency(CURL)\n")
      list(APPEND requires libcurl)
    elseif(dep MATCHES "^X11::(.+)$")
      string(APPEND finds "find_dependency(X11)\n")
      string(TOLOWER ${CMAKE_MATCH_1} module)
      list(APPEND requires ${module})
    elseif(dep MATCHES "^PkgConfig::(.+)$")
      set(prefix ${CMAKE_MATCH_1})
      kel_pkg_modules(${prefix} modules)
      list(JOIN modules " " module_text)
      string(APPEND finds "kel_find_pkg(${prefix} ${module_text})\n")
      list(APPEND requires ${modules})
    elseif(dep MATCHES "^(nlohmann_json|CLI11)::")
      # Header-only: nothing to link, but the target must exist for the host.
      string(APPEND finds "find_dependency(${CMAKE_MATCH_1} CONFIG)\n")
    elseif(dep STREQUAL "kel_libyuv")
      string(APPEND finds "kel_find_libyuv()\n")
      list(APPEND libs -lyuv)
    elseif(NOT TARGET ${dep} AND dep MATCHES "^[a-z0-9_]+$")
      list(APPEND libs -l${dep})
    else()
      message(FATAL_ERROR "kelcast links ${dep}, which cmake/KelPackage.cmake cannot hand to a "
                          "host: add it to kel_package_dependencies")
    endif()
  endforeach()
  if(boost_components)
    list(REMOVE_DUPLICATES boost_components)
    list(JOIN boost_components " " text)
    string(APPEND finds "find_dependency(Boost CONFIG COMPONENTS ${text})\n")
  endif()
  list(REMOVE_DUPLICATES requires)
  list(REMOVE_DUPLICATES libs)
  list(JOIN requires " " requires)
  list(JOIN libs " " libs)
  set(KEL_PACKAGE_FINDS "${finds}" PARENT_SCOPE)
  # A static library passes its dependencies on; a shared one keeps them.
  if(BUILD_SHARED_LIBS)
    set(KEL_PC_LINK "Requires.private: ${requires}\nLibs: -L\${libdir} -lkelcast\n"
                    "Libs.private: ${libs}" PARENT_SCOPE)
  else()
    set(KEL_PC_LINK "Requires: ${requires}\nLibs: -L\${libdir} -lkelcast ${libs}" PARENT_SCOPE)
  endif()
endfunction()

# The pkg-config modules behind PkgConfig::PREFIX, as pkg_check_modules left
# them in the cache.
function(kel_pkg_modules prefix out)
  if(NOT "${${prefix}_MODULE_NAME}" STREQUAL "")
    set(${out} ${${prefix}_MODULE_NAME} PARENT_SCOPE)
    return()
  endif()
  get_cmake_property(cache CACHE_VARIABLES)
  set(modules "")
  foreach(var ${cache})
    if(var MATCHES "^${prefix}_(.+)_MODULE_NAME$")
      list(APPEND modules ${${var}})
    endif()
  endforeach()
  if(NOT modules)
    message(FATAL_ERROR "no pkg-config modules recorded for PkgConfig::${prefix}")
  endif()
  set(${out} ${modules} PARENT_SCOPE)
endfunction()
