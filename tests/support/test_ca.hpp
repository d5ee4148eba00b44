#pragma once
// Certificate authorities and server certificates made at test time, in memory.

#include "download/http_client.hpp"

#include <string>

namespace qel::test {

// A certificate with its private key, both PEM.
struct ServerIdentity {
    std::string certificate_pem;
    std::string private_key_pem;
};

struct TestCertificates {
    // The authority the client is told to trust, and a server certificate it signed for
    // "localhost" and 127.0.0.1.
    std::string ca_pem;
    ServerIdentity server;
    // Another authority that nobody trusts, and a server certificate of its own for the same
    // names: a server using it must be refused.
    std::string untrusted_ca_pem;
    ServerIdentity untrusted_server;

    // Throws std::runtime_error when the cryptographic library fails.
    static TestCertificates create();

    // Client options trusting `ca_pem` only.
    HttpClientOptions client_options() const;
};

} // namespace qel::test
