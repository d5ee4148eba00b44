#pragma once
// Owning handles for the OpenSSL objects the test server and the test certificates use.

#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qel::test::openssl {

template <auto Free> struct Deleter {
    template <class T> void operator()(T* p) const { Free(p); }
};
template <class T, auto Free> using Handle = std::unique_ptr<T, Deleter<Free>>;

using Bio = Handle<BIO, BIO_free_all>;
using Certificate = Handle<X509, X509_free>;
using Key = Handle<EVP_PKEY, EVP_PKEY_free>;
using KeyContext = Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Extension = Handle<X509_EXTENSION, X509_EXTENSION_free>;
using SslContext = Handle<SSL_CTX, SSL_CTX_free>;
using Ssl = Handle<SSL, SSL_free>;
using Address = Handle<BIO_ADDR, BIO_ADDR_free>;
using AddressList = Handle<BIO_ADDRINFO, BIO_ADDRINFO_free>;

} // namespace qel::test::openssl
