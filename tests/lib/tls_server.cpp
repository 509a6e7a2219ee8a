#include "lib/tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <openssl/err.h>

namespace corvane::testing {
namespace {

void run(const std::string& command) {
  // Output is discarded, and any non-zero exit status throws with the command text, which stops
  // the fixture set-up.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// CA key and certificate, then a server certificate for IP 127.0.0.1 signed by it.
void make_certificates(const std::string& dir) {
  // The extension file is written first because the last command reads it. The certificate names
  // the IP in subjectAltName, which is where clients match an IP address.
  std::ofstream(dir + "/server.ext") << "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                                        "extendedKeyUsage=serverAuth\n";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // -nodes leaves the keys unencrypted so the server loads them without a pass phrase.
  run("openssl req -x509" + ec + " -keyout " + dir + "/ca.key -out " + dir +
      "/ca.pem -days 2 -subj /CN=corvane-test-ca -addext basicConstraints=critical,CA:TRUE"
      " -addext keyUsage=critical,keyCertSign,cRLSign");
  run("openssl req" + ec + " -keyout " + dir + "/server.key -out " + dir + "/server.csr -subj /CN=127.0.0.1");
  run("openssl x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir + "/ca.key -CAcreateserial -out " +
      dir + "/server.pem -days 2 -extfile " + dir + "/server.ext");
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Reads until the blank line ends the head; bytes read past it start the body. The body length
// comes only from Content-Length. Returns false if the connection ends or fails before the request
// is complete.
bool read_request(SSL* ssl, HttpRequest& out) {
  std::string data;
  char buf[4096];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    head_end = data.find("\r\n\r\n");
  }
  const std::string head = data.substr(0, head_end);
  std::size_t pos = head.find("\r\n");
  const std::string request_line = head.substr(0, pos);
  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = request_line.find(' ', sp1 + 1);
  out.method = request_line.substr(0, sp1);
  // The path is the text between the first two spaces of the request line.
  out.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // pos starts at the CRLF that ends the request line, and each pass takes the line up to the next
  // CRLF. Lines without a colon are skipped. A repeated name keeps its last value in headers but
  // is listed each time in header_order.
  while (pos != std::string::npos && pos < head.size()) {
    const std::size_t next = head.find("\r\n", pos + 2);
    const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    pos = next;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    const std::string name = lower(line.substr(0, colon));
    out.headers[name] = value;
    out.header_order.push_back(name);
  }
  const std::size_t length =
      out.headers.count("content-length") ? std::stoul(out.headers["content-length"]) : 0;
  out.body = data.substr(head_end + 4);
  while (out.body.size() < length) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    out.body.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

TlsServer::TlsServer(const std::string& dir, Handler handler) : handler_(std::move(handler)) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that gave up has closed its end
  make_certificates(dir);
  ca_file_ = dir + "/ca.pem";
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, (dir + "/server.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("server TLS set-up failed");
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port is left at zero, so the kernel picks one, and getsockname reads it back into port_.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("listen failed");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsServer::~TlsServer() {
  {
    // Set under the lock because the accept loop reads it under the same lock.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The acceptor is joined before the workers, so no thread is added to workers_ while it is
  // iterated.
  acceptor_.join();
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
  SSL_CTX_free(ctx_);
}

void TlsServer::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long the destructor waits for the loop to see stopping_.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Counted on accept, so connections whose handshake later fails are included.
    ++connections_;
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TlsServer::serve(int fd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  HttpRequest request;
  if (SSL_accept(ssl) == 1 && read_request(ssl, request)) {
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so a test sees the request even while its handler
      // blocks.
      requests_.push_back(request);
    }
    handler_(request, [ssl](std::string_view part) {
      // An empty part reports success without writing, and a failed write returns false so
      // handlers can stop.
      return part.empty() || SSL_write(ssl, part.data(), static_cast<int>(part.size())) > 0;
    });
    SSL_shutdown(ssl);
  }
  // The fd is closed on every path, and that close is what ends a reply that has no length.
  SSL_free(ssl);
  ::close(fd);
}

std::vector<HttpRequest> TlsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int TlsServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::string TlsServer::response(int status, const std::string& body) {
  // The reason phrase is a fixed X, and Connection: close makes each connection serve one request.
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\nContent-Type: application/json\r\n\r\n" + body;
}

int unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // Once the socket is closed nothing listens on the returned port, though another process could
  // take it later.
  return ntohs(addr.sin_port);
}

}  // namespace corvane::testing
