# Builds the page (frontend/dist) and compiles it into a GResource C source.
#
#   cmake -DFRONTEND=<dir> -DOUTPUT=<file.c> -DCOMPILER=<glib-compile-resources> [-DNPM=<npm>]
#         -P page_resources.cmake
#
# The page is rebuilt with `npm run build` whenever this runs (the build calls it when a page
# source changed); its packages must be installed (scripts/setup runs npm ci). Without npm an
# existing frontend/dist is used as it stands, and without either the build stops here.
set(dist "${FRONTEND}/dist")
if(NPM AND EXISTS "${FRONTEND}/node_modules")
  execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${FRONTEND}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Building the page failed (npm run build in ${FRONTEND}):\n${out}")
  endif()
elseif(NOT EXISTS "${dist}/index.html")
  message(FATAL_ERROR "The page is not built: ${dist}/index.html is missing and "
                      "${FRONTEND}/node_modules is not installed. Run scripts/setup, or "
                      "`cd frontend && npm ci && npm run build`.")
endif()
if(NOT EXISTS "${dist}/index.html")
  message(FATAL_ERROR "The page build left no ${dist}/index.html")
endif()

file(GLOB_RECURSE files RELATIVE "${dist}" "${dist}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/marrowquill/page\">\n")
foreach(f IN LISTS files)
  string(APPEND xml "    <file>${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
get_filename_component(outdir "${OUTPUT}" DIRECTORY)
file(WRITE "${outdir}/page.gresource.xml" "${xml}")
execute_process(
  COMMAND "${COMPILER}" --generate-source --c-name mq_page "--sourcedir=${dist}"
          "--target=${OUTPUT}" "${outdir}/page.gresource.xml"
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed:\n${err}")
endif()
