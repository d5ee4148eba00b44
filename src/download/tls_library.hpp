#pragma once
// The TLS library's process-wide set-up.

namespace qel {

// Initialises OpenSSL without reading any configuration file, before anything else can make it
// read one: OPENSSL_CONF and OpenSSL's own directory are places where someone else could plant
// settings that weaken TLS or load a module into the launcher. Later requests to load the
// configuration (libcurl's among them) then do nothing. Call it first in main, before any other
// thread exists; false when OpenSSL could not be initialised.
bool initialize_tls_library_without_configuration();

} // namespace qel
