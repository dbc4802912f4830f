// Connections seen through the TLS context: the first callback of a new SSL object
// logs it, and OpenSSL's free of that object forgets it (before its socket is closed).
#include "connection_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The watch of a server's context, and the mark on each SSL object already counted.
int contextIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int connectionIndex(CRYPTO_EX_free* onFree) {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, onFree);
    return index;
}

int peerPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

}  // namespace

void ConnectionWatch::attach(httplib::SSLServer& server) {
    SSL_CTX* context = server.ssl_context();
    connectionIndex(onFree);  // made before any connection can be freed
    SSL_CTX_set_ex_data(context, contextIndex(), this);
    SSL_CTX_set_info_callback(context, onInfo);
}

void ConnectionWatch::closeAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each socket is still open: its SSL object is freed (and forgotten here) before it is closed.
    for (const auto& [ssl, fd] : m_open) ::shutdown(fd, SHUT_RDWR);
}

void ConnectionWatch::onInfo(const SSL* ssl, int, int) {
    const int index = connectionIndex(onFree);
    auto* watch = static_cast<ConnectionWatch*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
    if (watch == nullptr || SSL_get_ex_data(ssl, index) != nullptr) return;
    SSL_set_ex_data(const_cast<SSL*>(ssl), index, watch);
    watch->opened(ssl);
}

void ConnectionWatch::onFree(void* parent, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
    if (pointer != nullptr) static_cast<ConnectionWatch*>(pointer)->closed(static_cast<const SSL*>(parent));
}

void ConnectionWatch::opened(const SSL* ssl) {
    const int fd = SSL_get_fd(ssl);
    Json::Value line;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open[ssl] = fd;
        line["connection"] = static_cast<Json::Int64>(++m_accepted);
    }
    line["service"] = m_service;
    line["client_port"] = peerPort(fd);
    m_log.write(line);
}

void ConnectionWatch::closed(const SSL* ssl) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.erase(ssl);
}
