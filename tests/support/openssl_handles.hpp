#pragma once
// Owning handles for the OpenSSL objects the test server and the test certificates use, beside
// the launcher's own.

#include "crypto/openssl_handles.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qel::test::openssl {

using qel::openssl::Bio;
using qel::openssl::Deleter;
using qel::openssl::Handle;
using qel::openssl::Key;
using qel::openssl::KeyContext;
using Certificate = Handle<X509, X509_free>;
using Extension = Handle<X509_EXTENSION, X509_EXTENSION_free>;
using SslContext = Handle<SSL_CTX, SSL_CTX_free>;
using Ssl = Handle<SSL, SSL_free>;
using Address = Handle<BIO_ADDR, BIO_ADDR_free>;
using AddressList = Handle<BIO_ADDRINFO, BIO_ADDRINFO_free>;

} // namespace qel::test::openssl
