#pragma once
// Owning handles for OpenSSL objects: each frees its object with the library's own function.

#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>

namespace qel::openssl {

template <auto Free> struct Deleter {
    template <class T> void operator()(T* object) const { Free(object); }
};
template <class T, auto Free> using Handle = std::unique_ptr<T, Deleter<Free>>;

using Bio = Handle<BIO, BIO_free_all>;
using DigestContext = Handle<EVP_MD_CTX, EVP_MD_CTX_free>;
using Key = Handle<EVP_PKEY, EVP_PKEY_free>;
using KeyContext = Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

} // namespace qel::openssl
