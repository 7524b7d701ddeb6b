# cmake -DPROFILE=<profdata> -DDIGEST=<header> -P write_digest.cmake
# Writes the profile's digest into the header, touching it only when the
# digest changed.
file(SHA256 ${PROFILE} digest)
set(text "// Digest of the demangler's training profile: ${digest}\n")
if(EXISTS ${DIGEST})
  file(READ ${DIGEST} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${DIGEST} "${text}")
