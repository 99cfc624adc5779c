# The UI build: Vite turns ui/ into three files, which embed_files compresses
# into a C++ table. npm packages come from scripts/setup.sh (npm ci).

# The Node.js that setup.sh installed into .tools/node, where the system's is
# too old, comes first; looked up at every configure, so installing it later
# takes effect.
set(GAVELRY_NODE_TOOLS ${PROJECT_SOURCE_DIR}/.tools/node/node_modules/.bin)
find_program(NODE_EXECUTABLE node HINTS ${GAVELRY_NODE_TOOLS} NO_CACHE REQUIRED)
find_program(NPM_EXECUTABLE npm HINTS ${GAVELRY_NODE_TOOLS} NO_CACHE REQUIRED)
execute_process(COMMAND ${NODE_EXECUTABLE} -p "process.versions.node"
                OUTPUT_VARIABLE GAVELRY_NODE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
if(GAVELRY_NODE_VERSION VERSION_LESS 20.19)
  message(FATAL_ERROR "Node.js ${GAVELRY_NODE_VERSION} (${NODE_EXECUTABLE}) is too old for the UI "
                      "build: run scripts/setup.sh, which installs a newer one into .tools/node")
endif()
# npm's scripts start "node" from the PATH: it must be the one found above.
get_filename_component(GAVELRY_NODE_BIN_DIR ${NODE_EXECUTABLE} DIRECTORY)

set(GAVELRY_UI_DIR ${PROJECT_SOURCE_DIR}/ui CACHE PATH "The UI project (Vite)")
set(GAVELRY_UI_OUT ${CMAKE_BINARY_DIR}/ui-dist)
file(GLOB_RECURSE GAVELRY_UI_SOURCES CONFIGURE_DEPENDS
     ${GAVELRY_UI_DIR}/src/*
     ${GAVELRY_UI_DIR}/index.html
     ${GAVELRY_UI_DIR}/package.json
     ${GAVELRY_UI_DIR}/package-lock.json
     ${GAVELRY_UI_DIR}/vite.config.*
     ${GAVELRY_UI_DIR}/tsconfig*.json)

# The page's package carries the program's version; it must not drift from it.
file(READ ${GAVELRY_UI_DIR}/package.json GAVELRY_UI_PACKAGE)
string(JSON GAVELRY_UI_VERSION GET "${GAVELRY_UI_PACKAGE}" version)
if(NOT GAVELRY_UI_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "ui/package.json has version ${GAVELRY_UI_VERSION}, the project "
                      "${PROJECT_VERSION}: set it to ${PROJECT_VERSION} (and in package-lock.json)")
endif()

if(NOT EXISTS ${GAVELRY_UI_DIR}/node_modules)
  message(WARNING "ui/node_modules is missing: run scripts/setup.sh (it runs npm ci)")
endif()

add_custom_command(
  OUTPUT ${GAVELRY_UI_OUT}/index.html
  COMMAND ${CMAKE_COMMAND} -E env GAVELRY_UI_OUT=${GAVELRY_UI_OUT}
          "PATH=${GAVELRY_NODE_BIN_DIR}:$ENV{PATH}" ${NPM_EXECUTABLE} run --silent build
  WORKING_DIRECTORY ${GAVELRY_UI_DIR}
  DEPENDS ${GAVELRY_UI_SOURCES}
  COMMENT "Building the UI"
  VERBATIM)

add_executable(embed_files ${PROJECT_SOURCE_DIR}/tools/embed_files.cc)
target_link_libraries(embed_files PRIVATE PkgConfig::BROTLI)
target_include_directories(embed_files PRIVATE ${PROJECT_SOURCE_DIR}/src)

set(GAVELRY_UI_BUNDLE_CC ${CMAKE_BINARY_DIR}/generated/ui_bundle_data.cc)
add_custom_command(
  OUTPUT ${GAVELRY_UI_BUNDLE_CC}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_files ${GAVELRY_UI_BUNDLE_CC} kUiBundle --brotli --dir ${GAVELRY_UI_OUT}
  DEPENDS embed_files ${GAVELRY_UI_OUT}/index.html
  COMMENT "Compressing the UI into the executable"
  VERBATIM)
# Lets targets in other directories wait for the generated table.
add_custom_target(gavelry_ui_bundle_data DEPENDS ${GAVELRY_UI_BUNDLE_CC})
