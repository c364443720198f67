# ZV_SANITIZE builds everything (libraries, tests, the program) with the named
# sanitizers: "address,undefined" for memory and undefined behaviour, "thread"
# for data races. The two kinds cannot share one build.
set(ZV_SANITIZER_DIR ${CMAKE_SOURCE_DIR}/scripts/sanitizers)
if(ZV_SANITIZE)
  if(ZV_SANITIZE MATCHES "thread" AND ZV_SANITIZE MATCHES "address")
    message(FATAL_ERROR "ZV_SANITIZE: thread and address cannot be combined")
  endif()
  add_compile_options(-fsanitize=${ZV_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZV_SANITIZE})
  if(ZV_SANITIZE MATCHES "undefined")
    # Any undefined behaviour ends the test program (and fails the test).
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()

# zv_sanitizer_environment(VAR): the environment a test program runs with in
# a sanitizer build: every report ends the program with a failure, time
# bounds of the tests are stretched (ZV_TEST_TIME_SCALE, see TestEnv), and
# the suppressions of third-party libraries' own faults apply.
function(zv_sanitizer_environment var)
  set(env "")
  if(ZV_SANITIZE MATCHES "address")
    # Leaks are checked when a test program ends (tests/support/TestMain.cpp);
    # ZV_DETECT_LEAKS=0 when configuring turns that off.
    if(DEFINED ENV{ZV_DETECT_LEAKS})
      set(leaks $ENV{ZV_DETECT_LEAKS})
    else()
      set(leaks 1)
    endif()
    # intercept_tls_get_addr=0: the runtime's own record of dynamic TLS
    # blocks holds stale entries on this glibc, and the leak check's thread
    # walk then crashes on them ("Tracer caught signal 11") now and then.
    # The blocks are plain heap chunks reached from each thread's vector,
    # so the check still sees what they point to.
    list(APPEND env
         "ZV_TEST_TIME_SCALE=4"
         "ASAN_OPTIONS=intercept_tls_get_addr=0:halt_on_error=1:detect_leaks=${leaks}:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
         "LSAN_OPTIONS=suppressions=${ZV_SANITIZER_DIR}/lsan.supp:print_suppressions=0")
  endif()
  if(ZV_SANITIZE MATCHES "undefined")
    list(APPEND env "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=${ZV_SANITIZER_DIR}/ubsan.supp")
  endif()
  if(ZV_SANITIZE MATCHES "thread")
    # Reports go to files, one per program run, and do not fail the test:
    # scripts/sanitizers/tsan-report.py sums them up and fails the run on
    # those with our code on every side.
    # G_SLICE=always-malloc: GLib's slice allocator hands blocks between
    # threads through its own uninstrumented magazines; plain malloc is seen.
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tsan-reports)
    list(APPEND env
         "ZV_TEST_TIME_SCALE=6"
         "G_SLICE=always-malloc"
         "TSAN_OPTIONS=halt_on_error=0:exitcode=0:history_size=4:second_deadlock_stack=1:log_path=${CMAKE_BINARY_DIR}/tsan-reports/tsan:log_exe_name=1:suppressions=${ZV_SANITIZER_DIR}/tsan.supp")
  endif()
  set(${var} "${env}" PARENT_SCOPE)
endfunction()
