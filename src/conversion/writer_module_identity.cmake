# The identity of the writer modules' calls: the SHA-256 of the headers whose types a call carries
# (writer_module.h and every header of ours it includes, at any depth), each by its name and its
# bytes. A module and a converter built from other text of any of them lay the document out
# differently, or may, whatever their version says: the module refuses the call. Made by the build
# (src/conversion/CMakeLists.txt), again whenever one of the headers changes, as
#   cmake -DENTRY=HEADER -DSEARCH=DIR;... [-DOUTPUT=FILE.h -DDEPFILE=FILE.d] -P writer_module_identity.cmake
# OUTPUT gets kWriterModuleIdentity (rewritten only when it changes, so that nothing is compiled
# again for nothing) and DEPFILE the headers read; without OUTPUT the identity is printed.
cmake_minimum_required(VERSION 3.25)
foreach(variable IN ITEMS ENTRY SEARCH)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "writer_module_identity.cmake needs -D${variable}=...")
  endif()
endforeach()

# Each header included with quotes is looked for beside the one that includes it, then in SEARCH;
# one found in neither (the identity's own, made here) is not ours to hash.
set(headers)
set(queue ${ENTRY})
while(queue)
  list(POP_FRONT queue header)
  get_filename_component(header ${header} ABSOLUTE)
  if(header IN_LIST headers)
    continue()
  endif()
  list(APPEND headers ${header})
  file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  get_filename_component(beside ${header} DIRECTORY)
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
    foreach(dir IN ITEMS ${beside} ${SEARCH})
      if(EXISTS ${dir}/${name})
        list(APPEND queue ${dir}/${name})
        break()
      endif()
    endforeach()
  endforeach()
endwhile()

# By name and bytes, in the order of the names: the same sources give the same identity wherever
# they are checked out.
set(entries)
foreach(header IN LISTS headers)
  get_filename_component(name ${header} NAME)
  file(SHA256 ${header} digest)
  list(APPEND entries "${name} ${digest}")
endforeach()
list(SORT entries)
string(SHA256 identity "${entries}")

if(NOT DEFINED OUTPUT)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${identity})
  return()
endif()
set(text "// Made by the build from the headers a writer module's call carries (writer_module_identity.cmake).
#pragma once
inline constexpr const char kWriterModuleIdentity[] = \"${identity}\";
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
if(DEFINED DEPFILE)
  string(REPLACE " " "\\ " inputs "${headers}")
  list(JOIN inputs " " inputs)
  file(WRITE ${DEPFILE} "${OUTPUT}: ${inputs}\n")
endif()
