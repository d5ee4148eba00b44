/*
 * Starts OpenSSL's crypto library with configuration loading turned off, returning whether that
 * succeeded.
 */
#include "download/tls_library.hpp"

#include <openssl/crypto.h>

namespace qel {

bool initialize_tls_library_without_configuration() {
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
}

} // namespace qel
