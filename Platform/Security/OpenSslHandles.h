// RAII owners of the OpenSSL handles used by the platform layer; nothing
// outside Platform/Security frees an OpenSSL object by hand.
#pragma once

#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>

struct EvpPkeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct EvpPkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct EvpCipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxDeleter>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxDeleter>;

// OpenSSL reports a failure on the calling thread's error queue, and Qt's TLS
// sockets on that thread take whatever they find there as an error of their
// own read (a refused signature once showed up as a socket error of the XMPP
// stream). Our failures are values: each operation leaves the queue empty.
struct OpenSslErrorQueueCleared {
    OpenSslErrorQueueCleared() = default;
    OpenSslErrorQueueCleared(const OpenSslErrorQueueCleared &) = delete;
    OpenSslErrorQueueCleared &operator=(const OpenSslErrorQueueCleared &) = delete;
    ~OpenSslErrorQueueCleared() { ERR_clear_error(); }
};
