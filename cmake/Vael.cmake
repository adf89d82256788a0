# Shared helpers for the layer, test, benchmark and fuzz folders.

function(vael_layer_enabled layer out)
  if(VAEL_LAYERS STREQUAL "all" OR "${layer}" IN_LIST VAEL_LAYERS)
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt and whose layer is enabled.
function(vael_add_layer_folders)
  foreach(layer IN LISTS VAEL_ALL_LAYERS)
    vael_layer_enabled(${layer} _on)
    if(_on AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/CMakeLists.txt)
      add_subdirectory(${layer})
    endif()
  endforeach()
endfunction()

# vael_test(NAME name LABEL layer SOURCES ... LIBS ...)
# One GoogleTest executable; CTest sees each test case and labels it with its layer, so
# `ctest -L store` runs one layer.
function(vael_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL}
    EXTRA_ARGS --gtest_brief=1)
endfunction()

# vael_bench(NAME name SOURCES ... LIBS ...)
function(vael_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# vael_fuzz(NAME name SOURCES ... LIBS ...)
# The seed corpus lives in fuzz/corpus/<name>/; CI runs each target over it for a few seconds.
function(vael_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# vael_live_keyring_test(NAME test TARGET executable LABEL layer)
# Runs a test executable against a real Secret Service: a private session bus and a fresh
# gnome-keyring unlocked with an empty password, all under a scratch home. Skips (77) when the
# keyring daemon cannot be started here.
function(vael_live_keyring_test)
  cmake_parse_arguments(K "" "NAME;TARGET;LABEL" "" ${ARGN})
  find_program(VAEL_DBUS_RUN_SESSION dbus-run-session)
  if(NOT VAEL_DBUS_RUN_SESSION)
    set(VAEL_DBUS_RUN_SESSION sh -c "echo 'skipped: dbus-run-session is not installed'; exit 77" --)
  endif()
  add_test(NAME ${K_NAME}
    COMMAND ${VAEL_DBUS_RUN_SESSION} -- sh -c [=[
    set -u
    for tool in gnome-keyring-daemon gdbus; do
      command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
    done
    scratch=$(mktemp -d) || exit 1
    export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
    export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    # A lone newline is an empty password: the login keyring is made and left unlocked.
    echo | gnome-keyring-daemon --foreground --unlock --components=secrets >"$scratch/keyring.log" 2>&1 &
    keyring=$!
    finish() { kill "$keyring" 2>/dev/null; wait "$keyring" 2>/dev/null; rm -rf "$scratch"; }
    if ! gdbus wait --session --timeout 20 org.freedesktop.secrets; then
      cat "$scratch/keyring.log"; finish; echo "skipped: the keyring daemon did not come up"; exit 77
    fi
    VAEL_LIVE_KEYRING=1 "$1"
    status=$?
    finish
    exit $status
    ]=] live-keyring $<TARGET_FILE:${K_TARGET}>)
  set_tests_properties(${K_NAME} PROPERTIES LABELS "live;${K_LABEL}" SKIP_RETURN_CODE 77 TIMEOUT 120)
endfunction()
