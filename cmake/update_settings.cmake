# Checks the update settings of the build (docs/updates.md); `work_dir` takes a scratch file.
# Included by the top CMakeLists.txt, and run alone by the tests (tests/cmake/).
function(velno_check_update_settings work_dir)
  if(NOT VELNO_UPDATE_ENDPOINT MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/([^ ?#]*/)?latest\\.json$")
    message(FATAL_ERROR "VELNO_UPDATE_ENDPOINT must be an https URL of a file named latest.json, got '${VELNO_UPDATE_ENDPOINT}'")
  endif()
  if(NOT VELNO_RELEASE_PAGE MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[^ \"]*)?$")
    message(FATAL_ERROR "VELNO_RELEASE_PAGE must be an https URL, got '${VELNO_RELEASE_PAGE}'")
  endif()
  if(VELNO_UPDATE_PUBKEY)
    # The Base64 of a minisign public-key file: a comment line, then the key line, whose 42 bytes
    # (the "Ed" tag, the key id, the key) are 56 Base64 characters beginning "RW". The file's total
    # length varies with its comment and is not checked.
    if(NOT VELNO_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=?=?$")
      message(FATAL_ERROR "VELNO_UPDATE_PUBKEY must be the Base64 of a minisign public-key file (base64 -w0 minisign.pub)")
    endif()
    file(WRITE ${work_dir}/update-pubkey.b64 "${VELNO_UPDATE_PUBKEY}")
    execute_process(COMMAND base64 -d ${work_dir}/update-pubkey.b64
                    OUTPUT_VARIABLE velno_pubkey_file RESULT_VARIABLE velno_pubkey_rc ERROR_QUIET)
    string(REPLACE "\r" "" velno_pubkey_file "${velno_pubkey_file}")
    string(REPLACE "\n" ";" velno_pubkey_lines "${velno_pubkey_file}")
    list(LENGTH velno_pubkey_lines velno_pubkey_count)
    set(velno_pubkey_line "")
    if(velno_pubkey_count GREATER 1)
      list(GET velno_pubkey_lines 1 velno_pubkey_line)
    endif()
    string(LENGTH "${velno_pubkey_line}" velno_pubkey_line_length)
    if(NOT velno_pubkey_rc EQUAL 0 OR NOT velno_pubkey_line MATCHES "^RW[A-Za-z0-9+/]+$"
       OR NOT velno_pubkey_line_length EQUAL 56)
      message(FATAL_ERROR "VELNO_UPDATE_PUBKEY does not decode to a minisign public-key file whose second line is an "
                          "Ed25519 key line (56 Base64 characters beginning RW)")
    endif()
  endif()
endfunction()
