/*
 * Makes two independent certificate chains in memory, each a self-signed P-256 authority plus a
 * "localhost" server certificate that it signed, and hands them out as PEM text.
 * make_authority_and_server drives the steps: make_key, then make_certificate for the authority,
 * then make_certificate again for the server with the authority as issuer, and finally
 * certificate_pem and key_pem to serialise the results. Every OpenSSL call goes through check, so
 * any failure becomes a std::runtime_error carrying an OpenSSL error text when one is queued.
 */
#include "support/test_ca.hpp"
#include "support/openssl_handles.hpp"

#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace qel::test {

namespace {

using openssl::Deleter;
using openssl::Key;
using openssl::KeyContext;
using openssl::Certificate;
using openssl::Bio;
using openssl::Extension;

[[noreturn]] void fail(const char* what) {
    std::string text = std::string("test certificates: ") + what;
    // ERR_get_error takes only the earliest queued OpenSSL error, and only that one is appended;
    // any later errors stay on the queue.
    if (unsigned long code = ERR_get_error()) {
        char detail[256];
        ERR_error_string_n(code, detail, sizeof detail);
        text += ": ";
        text += detail;
    }
    throw std::runtime_error(text);
}

void check(bool ok, const char* what) {
    if (!ok)
        fail(what);
}

// P-256 keys: made in a millisecond, accepted everywhere.
Key make_key() {
    // The keygen API reports success as a positive return, so each step is checked with > 0.
    // Ownership of the new key passes to the returned Key handle.
    KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    check(context != nullptr, "key context");
    check(EVP_PKEY_keygen_init(context.get()) > 0, "keygen init");
    check(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), NID_X9_62_prime256v1) > 0, "curve");
    EVP_PKEY* key = nullptr;
    check(EVP_PKEY_keygen(context.get(), &key) > 0, "keygen");
    return Key(key);
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // Setting the issuer and subject lets values such as "hash" and "keyid:always" be computed
    // from the certificates' keys. So the subject's public key must already be set, and for
    // "keyid:always" the issuer must carry a subject key identifier.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    check(extension != nullptr, "extension");
    check(X509_add_ext(certificate, extension.get(), -1) == 1, "add extension");
}

void set_name(X509_NAME* name, const char* common_name) {
    // A length of -1 makes OpenSSL measure the string up to its terminator, and location -1
    // appends the entry after any already present.
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Launcher Tests"), -1,
                                     -1, 0) == 1,
          "name");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                     0) == 1,
          "name");
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (itself when no issuer).
Certificate make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer,
                             EVP_PKEY* issuer_key, bool is_authority) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "certificate");
    X509* c = certificate.get();
    // Version numbers are zero-based, so 2 selects X.509 v3, which the extensions below require.
    check(X509_set_version(c, 2) == 1, "version");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the 16-byte serial positive when it is read as a DER integer.
    serial[0] &= 0x7F;
    std::unique_ptr<BIGNUM, Deleter<BN_free>> number(BN_bin2bn(serial, sizeof serial, nullptr));
    check(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(c)) != nullptr,
          "serial");
    // A little in the past, so clocks that differ slightly do not matter.
    check(X509_gmtime_adj(X509_getm_notBefore(c), -3600) != nullptr, "not before");
    // Valid for one week from the time of creation.
    check(X509_gmtime_adj(X509_getm_notAfter(c), 7L * 24 * 3600) != nullptr, "not after");
    check(X509_set_pubkey(c, key) == 1, "public key");
    set_name(X509_get_subject_name(c), common_name);
    // Without an issuer the certificate names and signs itself, which makes the authority
    // self-signed.
    X509* signer = issuer ? issuer : c;
    check(X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1, "issuer");

    if (is_authority) {
        add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        // The authority carries a subject key identifier so that the server certificate's
        // "keyid:always" authority key identifier can be derived from it.
        add_extension(c, signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(c, signer, NID_key_usage, "critical,digitalSignature");
        add_extension(c, signer, NID_ext_key_usage, "serverAuth");
        // These are the names the test server is reached by: url() uses localhost, and the server
        // listens on 127.0.0.1.
        add_extension(c, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        add_extension(c, signer, NID_subject_key_identifier, "hash");
        add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last, since any change to the certificate afterwards would invalidate the
    // signature.
    check(X509_sign(c, issuer_key, EVP_sha256()) > 0, "sign");
    return certificate;
}

std::string read_all(BIO* bio) {
    char* data = nullptr;
    // The pointer refers to the BIO's own memory, so the bytes are copied into the string before
    // the caller's handle frees the BIO.
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificate_pem(X509* certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "write certificate");
    return read_all(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher and no password are given, so the key is written as unencrypted PEM.
    check(bio &&
              PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "write key");
    return read_all(bio.get());
}

// An authority and one server certificate it signed.
std::pair<std::string, ServerIdentity> make_authority_and_server(const char* authority_name) {
    Key authority_key = make_key();
    Certificate authority =
        make_certificate(authority_key.get(), authority_name, nullptr, authority_key.get(), true);
    Key server_key = make_key();
    Certificate server = make_certificate(server_key.get(), "localhost", authority.get(),
                                          authority_key.get(), false);
    return {certificate_pem(authority.get()),
            ServerIdentity{certificate_pem(server.get()), key_pem(server_key.get())}};
}

} // namespace

TestCertificates TestCertificates::create() {
    auto [ca, server] = make_authority_and_server("Launcher Test Authority");
    // The second chain shares no key with the first, so a client trusting only ca_pem refuses a
    // server that presents untrusted_server.
    auto [untrusted_ca, untrusted_server] = make_authority_and_server("Untrusted Test Authority");
    return TestCertificates{std::move(ca), std::move(server), std::move(untrusted_ca),
                            std::move(untrusted_server)};
}

HttpClientOptions TestCertificates::client_options() const {
    HttpClientOptions options;
    options.ca_bundle_pem = ca_pem;
    return options;
}

} // namespace qel::test
