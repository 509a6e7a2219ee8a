// A loopback HTTPS server for the relay tests, with a throwaway CA made by the openssl tool.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

namespace corvane::testing {

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lowercased
  std::vector<std::string> header_order;       // names lowercased, in arrival order
  std::string body;
};

// Writes part of the reply at once, verbatim; false when it could not be written.
using Send = std::function<bool(std::string_view)>;
// Writes the reply (status line, headers and body) in as many parts as it likes.
using Handler = std::function<void(const HttpRequest&, const Send&)>;

class TlsServer {
 public:
  // Makes a CA and a server certificate for 127.0.0.1 under `dir`, then listens.
  TlsServer(const std::string& dir, Handler handler);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& ca_file() const { return ca_file_; }

  std::vector<HttpRequest> requests() const;
  int connections() const;

  // A full response with a Content-Length.
  static std::string response(int status, const std::string& body);

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  std::string ca_file_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  bool stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  int connections_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then closed).
int unused_port();

}  // namespace corvane::testing
