# Records which checkouts and which toolchain produced this build, as a C++ source compiled
# into velmor_products. Runs as `cmake -P` on every build; the output is rewritten only when
# the record changed, so an unchanged checkout rebuilds nothing. At run time the record is only
# emitted: the program never starts git or the compiler itself.
#
#   -DVELMOR_PROVENANCE_START=<folder>   where the search for the workspace root starts
#   -DVELMOR_PROVENANCE_OUTPUT=<file>    the C++ source to write
#   -DVELMOR_GIT=<absolute path>         git, for the working-tree state (empty: no state)
#   -DVELMOR_CXX=<compiler>              asked for its version (empty: no version)
#   -DVELMOR_TARGET_TRIPLE=<arch-os>     e.g. x86_64-linux
#
# Every value is carried hex-encoded, so paths and texts reach the program byte for byte
# whatever they hold. Nothing here fails the build: what cannot be read is left out. Only the
# checkout's own metadata is read (HEAD, references, the .git file); git runs with no system or
# global configuration, no file-system monitor and no optional locks, so neither a user's
# settings nor a hook can change what is recorded, and remote addresses, which may carry
# credentials, are never looked at.

cmake_minimum_required(VERSION 3.24)

set(_lock_file "pylock.toml")
set(_siblings
    "tolvane" "vendor/tolvane"
    "ambrel" "vendor/ambrel"
    "sennet" "vendor/sennet"
    "kirrow" "vendor/kirrow"
    "pellum" "vendor/pellum"
    "oskane" "vendor/oskane"
    "fennick" "vendor/fennick"
    "lindqua" "vendor/lindqua")

# Reads a file as bytes without failing: `ok` is FALSE when it is missing, a folder or
# unreadable (file(READ) would end the script on an unreadable file).
function(_read_file path out ok)
  set(${ok} FALSE PARENT_SCOPE)
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    return()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${path}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_QUIET)
  if(rc EQUAL 0)
    set(${out} "${text}" PARENT_SCOPE)
    set(${ok} TRUE PARENT_SCOPE)
  endif()
endfunction()

# One "key=hex" line of the record.
function(_line out key value)
  string(HEX "${value}" hex)
  set(${out} "${${out}}${key}=${hex}\n" PARENT_SCOPE)
endfunction()

# A path relative to `base` unless it is absolute.
function(_resolve out base path)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "${base}/${path}" PARENT_SCOPE)
  endif()
endfunction()

# The commit `ref` names in a packed-refs text: the first line "<sha> <ref>" (comments, peeled
# tags and blank lines skipped); empty when none matches.
function(_packed_ref out text ref)
  set(${out} "" PARENT_SCOPE)
  # Lines as a list: the list separator and the brackets that would group list items are
  # stood in for by control bytes no reference name holds.
  string(ASCII 1 semi)
  string(ASCII 2 open)
  string(ASCII 3 close)
  string(REPLACE ";" "${semi}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    string(REPLACE "${semi}" ";" line "${line}")
    string(REPLACE "${open}" "[" line "${line}")
    string(REPLACE "${close}" "]" line "${line}")
    string(REGEX REPLACE "\r$" "" line "${line}")
    string(STRIP "${line}" stripped)
    if(stripped STREQUAL "" OR line MATCHES "^[#^]")
      continue()
    endif()
    string(FIND "${line}" " " space)
    if(space LESS 0)
      continue()
    endif()
    string(SUBSTRING "${line}" 0 ${space} sha)
    math(EXPR after "${space} + 1")
    string(SUBSTRING "${line}" ${after} -1 name)
    string(STRIP "${name}" name)
    if(name STREQUAL ref)
      string(STRIP "${sha}" sha)
      set(${out} "${sha}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The commit of `ref` in one git folder: its loose file, else its packed-refs line.
function(_resolve_ref out found gitdir ref)
  set(${found} FALSE PARENT_SCOPE)
  _read_file("${gitdir}/${ref}" text ok)
  if(ok)
    string(STRIP "${text}" text)
    set(${out} "${text}" PARENT_SCOPE)
    set(${found} TRUE PARENT_SCOPE)
    return()
  endif()
  _read_file("${gitdir}/packed-refs" packed ok)
  if(ok)
    _packed_ref(sha "${packed}" "${ref}")
    if(NOT sha STREQUAL "")
      set(${out} "${sha}" PARENT_SCOPE)
      set(${found} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Appends one checkout's entry (name, path, commit, reference, working-tree state).
function(_git_state out name folder)
  set(record "${${out}}")
  _line(record entry "${name}")
  _line(record path "${folder}")

  set(gitdir "")
  set(dot "${folder}/.git")
  if(IS_DIRECTORY "${dot}")
    set(gitdir "${dot}")
  elseif(EXISTS "${dot}")
    _read_file("${dot}" text ok)
    if(ok)
      string(STRIP "${text}" text)
      if(text MATCHES "^gitdir:")
        string(SUBSTRING "${text}" 7 -1 rest)
        string(STRIP "${rest}" rest)
        _resolve(gitdir "${folder}" "${rest}")
      endif()
    endif()
  endif()

  if(NOT gitdir STREQUAL "")
    _read_file("${gitdir}/HEAD" head ok)
    if(ok)
      string(STRIP "${head}" head)
      string(LENGTH "${head}" length)
      if(length GREATER_EQUAL 5 AND head MATCHES "^ref: ")
        string(SUBSTRING "${head}" 5 -1 ref)
        string(STRIP "${ref}" ref)
        _resolve_ref(sha found "${gitdir}" "${ref}")
        if(NOT found)
          # A linked worktree keeps only its HEAD: branches live in the repository's common
          # folder, which its "commondir" file names.
          _read_file("${gitdir}/commondir" common ok)
          if(ok)
            string(STRIP "${common}" common)
            _resolve(common "${gitdir}" "${common}")
            _resolve_ref(sha found "${common}" "${ref}")
          endif()
        endif()
        if(found)
          _line(record git_sha "${sha}")
        endif()
        _line(record git_ref "${ref}")
      elseif(NOT head STREQUAL "")
        _line(record git_sha "${head}")
      endif()
    endif()
  endif()

  if(EXISTS "${folder}" AND IS_ABSOLUTE "${VELMOR_GIT}")
    execute_process(
      COMMAND "${VELMOR_GIT}" --no-optional-locks -c core.fsmonitor=false -C "${folder}" status --porcelain
      RESULT_VARIABLE rc OUTPUT_VARIABLE status ERROR_QUIET)
    if(rc EQUAL 0)
      if(status STREQUAL "")
        _line(record dirty "false")
      else()
        _line(record dirty "true")
      endif()
    endif()
  endif()
  set(${out} "${record}" PARENT_SCOPE)
endfunction()

if(NOT DEFINED VELMOR_PROVENANCE_START OR NOT DEFINED VELMOR_PROVENANCE_OUTPUT)
  message(FATAL_ERROR "build_provenance.cmake needs VELMOR_PROVENANCE_START and VELMOR_PROVENANCE_OUTPUT")
endif()

# git sees only the checkout: no system or global configuration, and nothing in the
# environment that points it at another repository.
set(ENV{GIT_CONFIG_NOSYSTEM} 1)
set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
foreach(var GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_COMMON_DIR GIT_CONFIG
            GIT_CONFIG_PARAMETERS GIT_CONFIG_COUNT GIT_NAMESPACE GIT_CEILING_DIRECTORIES)
  unset(ENV{${var}})
endforeach()
set(ENV{LC_ALL} C)

# The workspace root: the nearest folder from the start upwards that holds the lock file,
# else the start folder.
get_filename_component(start "${VELMOR_PROVENANCE_START}" ABSOLUTE)
set(root "${start}")
set(dir "${start}")
while(TRUE)
  if(EXISTS "${dir}/${_lock_file}" AND NOT IS_DIRECTORY "${dir}/${_lock_file}")
    set(root "${dir}")
    break()
  endif()
  get_filename_component(parent "${dir}" DIRECTORY)
  if(parent STREQUAL dir OR parent STREQUAL "")
    break()
  endif()
  set(dir "${parent}")
endwhile()

set(record "")
_git_state(record "velmor" "${root}")
list(LENGTH _siblings count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET _siblings ${i} name)
  list(GET _siblings ${j} folder)
  if(EXISTS "${root}/${folder}")
    _git_state(record "${name}" "${root}/${folder}")
  endif()
endforeach()

if(EXISTS "${root}/${_lock_file}" AND NOT IS_DIRECTORY "${root}/${_lock_file}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sha256sum "${root}/${_lock_file}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE sum ERROR_QUIET)
  if(rc EQUAL 0 AND sum MATCHES "^([0-9a-f]+) ")
    _line(record dependency_lock_sha256 "${CMAKE_MATCH_1}")
  endif()
endif()

_line(record target_triple "${VELMOR_TARGET_TRIPLE}")
if(NOT "${VELMOR_CXX}" STREQUAL "")
  execute_process(COMMAND "${VELMOR_CXX}" --version RESULT_VARIABLE rc OUTPUT_VARIABLE version ERROR_QUIET)
  # The program trims it and keeps its first line; the bytes go as they came.
  if(rc EQUAL 0)
    _line(record compiler_version "${version}")
  endif()
endif()

string(REPLACE "\n" "\\n\"\n    \"" literal "${record}")
set(source "// Written by cmake/build_provenance.cmake on every build; do not edit.
namespace velmor::products::provenance_record {
extern const char kText[];
const char kText[] =
    \"${literal}\";
}  // namespace velmor::products::provenance_record
")
set(old "")
if(EXISTS "${VELMOR_PROVENANCE_OUTPUT}")
  file(READ "${VELMOR_PROVENANCE_OUTPUT}" old)
endif()
if(NOT old STREQUAL source)
  file(WRITE "${VELMOR_PROVENANCE_OUTPUT}" "${source}")
endif()
