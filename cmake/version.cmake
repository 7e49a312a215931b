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
