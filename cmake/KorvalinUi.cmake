# The web UI embedded in the executable.
#
# With KORVALIN_UI (the default) Vite builds ui/ into the build tree (npm run build, KORVALIN_UI_OUT naming the
# output folder); with -DKORVALIN_UI=OFF a one-page placeholder is embedded, so native-only builds need no Node.
# Either way the generator embed_assets compresses every file with brotli into a generated source.
#
# Sets KORVALIN_UI_PAGE ("ui" or "placeholder"), KORVALIN_UI_DIST (the folder that is embedded) and KORVALIN_UI_WORKS
# (the list of third-party works the UI's build bundled, JSON, for the package's copyright file; empty for the
# placeholder, which bundles none).
# korvalin_ui_assets(<target>) adds the UI's table to <target>; korvalin_embed_assets(<target> <folder> <function>
# <depends…>) embeds any folder under a function name of its own (tests use it for fixtures).

set(KORVALIN_UI_SOURCE_DIR ${PROJECT_SOURCE_DIR}/ui)
set(KORVALIN_PLACEHOLDER_DIR ${PROJECT_SOURCE_DIR}/src/shell/placeholder)

if(KORVALIN_UI)
  if(NOT EXISTS ${KORVALIN_UI_SOURCE_DIR}/node_modules)
    message(FATAL_ERROR "KORVALIN_UI is ON but ui/node_modules is missing: run `npm ci` in ui/ (scripts/setup does), "
                        "or configure with -DKORVALIN_UI=OFF for a native-only build")
  endif()
  find_program(KORVALIN_NPM npm)
  if(NOT KORVALIN_NPM)
    message(FATAL_ERROR "KORVALIN_UI is ON but npm was not found: install Node (scripts/setup does), "
                        "or configure with -DKORVALIN_UI=OFF")
  endif()
  set(KORVALIN_UI_PAGE ui)
else()
  set(KORVALIN_UI_PAGE placeholder)
endif()

if(KORVALIN_UI_PAGE STREQUAL "ui")
  set(KORVALIN_UI_DIST ${PROJECT_BINARY_DIR}/ui-dist)
  set(KORVALIN_UI_WORKS ${PROJECT_BINARY_DIR}/ui-works.json)
else()
  set(KORVALIN_UI_DIST ${KORVALIN_PLACEHOLDER_DIR})
  set(KORVALIN_UI_WORKS "")
endif()

add_executable(korvalin_embed_assets ${PROJECT_SOURCE_DIR}/src/shell/embed/embed_assets.cpp)
target_link_libraries(korvalin_embed_assets PRIVATE PkgConfig::BROTLI)

function(korvalin_embed_assets target folder function_name)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${function_name}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND korvalin_embed_assets ${folder} ${out} ${function_name}
    DEPENDS korvalin_embed_assets ${ARGN}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

function(korvalin_ui_assets target)
  if(KORVALIN_UI_PAGE STREQUAL "ui")
    set(ui ${KORVALIN_UI_SOURCE_DIR})
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${ui}/src/* ${ui}/public/*)
    file(GLOB configs CONFIGURE_DEPENDS ${ui}/index.html ${ui}/package.json ${ui}/package-lock.json
         ${ui}/vite.config.* ${ui}/xtermFixes.ts ${ui}/bundledWorks.ts ${ui}/tsconfig*.json)
    set(manifest ${KORVALIN_UI_DIST}/.vite/manifest.json)
    # The output folder is emptied first: Vite leaves old hashed files in a folder outside its root.
    add_custom_command(OUTPUT ${manifest} ${KORVALIN_UI_WORKS}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${KORVALIN_UI_DIST}
      COMMAND ${CMAKE_COMMAND} -E env KORVALIN_UI_OUT=${KORVALIN_UI_DIST} KORVALIN_UI_WORKS=${KORVALIN_UI_WORKS}
              ${KORVALIN_NPM} run build
      WORKING_DIRECTORY ${ui}
      DEPENDS ${inputs} ${configs}
      COMMENT "Building the web UI (npm run build)"
      VERBATIM)
    korvalin_embed_assets(${target} ${KORVALIN_UI_DIST} embedded_ui_assets ${manifest})
  else()
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${KORVALIN_PLACEHOLDER_DIR}/*)
    korvalin_embed_assets(${target} ${KORVALIN_PLACEHOLDER_DIR} embedded_ui_assets ${inputs})
  endif()
endfunction()
