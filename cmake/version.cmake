# Version and build stamp of the banner. The stamp is reproducible: it comes
# from SOURCE_DATE_EPOCH when set, else from the time of the last commit.
set(STROVEK_VERSION "0.1.0")
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE _commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _git_result ERROR_QUIET)
  if(_git_result EQUAL 0 AND _commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${_commit_time})
  else()
    set(ENV{SOURCE_DATE_EPOCH} 0)
  endif()
endif()
# string(TIMESTAMP) honours SOURCE_DATE_EPOCH.
string(TIMESTAMP STROVEK_BUILD_STAMP "%Y-%m-%d %H:%M:%S UTC" UTC)

# The version that --version prints: the project's version, or, in a git
# checkout, its description ("git describe"); a description without a tag
# gets the project's version in front ("0.1.0-g1a2b3c4"). A new commit runs
# the configuration again, so the text follows the checkout.
set(STROVEK_VERSION_TEXT ${STROVEK_VERSION})
execute_process(COMMAND git describe --tags --always --dirty
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE _describe OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _describe_result ERROR_QUIET)
if(_describe_result EQUAL 0 AND NOT _describe STREQUAL "")
  if(_describe MATCHES "^[0-9a-f]+(-dirty)?$")
    set(STROVEK_VERSION_TEXT "${STROVEK_VERSION}-g${_describe}")
  else()
    set(STROVEK_VERSION_TEXT ${_describe})
  endif()
  execute_process(COMMAND git rev-parse --absolute-git-dir
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE _git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(EXISTS "${_git_dir}/logs/HEAD")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_git_dir}/logs/HEAD")
  endif()
endif()
