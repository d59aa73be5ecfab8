#include "host/http_server.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <span>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "util/log.h"

namespace core::host {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The end of a call is the client hanging up. It is seen by polling the socket for POLLRDHUP,
// never by reading it: the request has been read whole, and other threads may be writing
// frames on the socket meanwhile.
class SocketContext : public rpc::CallContext {
 public:
  explicit SocketContext(int fd) : fd_(fd) {}

  bool WaitDone(std::chrono::steady_clock::time_point deadline) override {
    using std::chrono::steady_clock;
    for (;;) {
      if (done_.load()) return true;
      int timeout = -1;
      if (deadline != steady_clock::time_point::max()) {
        // Compared before subtracting: a deadline of time_point::min() (Done) would overflow.
        const auto now = steady_clock::now();
        auto ms = deadline <= now
                      ? 0
                      : std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX));
      }
      pollfd p{fd_, POLLRDHUP, 0};
      int n = ::poll(&p, 1, timeout);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0)) {
        done_.store(true);
        return true;
      }
      if (timeout == 0 || steady_clock::now() >= deadline) return false;
    }
  }

  void MarkDone() { done_.store(true); }

  // The descriptor stays open (the connection's thread closes it); shutting it down is safe
  // beside a write on another thread and makes that write fail at once.
  void Cancel() override {
    ::shutdown(fd_, SHUT_RDWR);
    done_.store(true);
  }

 private:
  const int fd_;
  std::atomic<bool> done_{false};
};

// Buffers from this size on get memory of their own, returned to the system when freed.
constexpr size_t kLargeBuffer = 128 << 10;
// A file answer is sent through a buffer of this size, so that serving a file of any size
// takes this much memory.
constexpr size_t kFilePiece = 256 << 10;

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

class BeastResponder : public Responder {
 public:
  BeastResponder(tcp::socket* socket, unsigned version, bool keepAlive)
      : socket_(socket),
        version_(version),
        keepAlive_(keepAlive),
        context_(socket->native_handle()) {}

  void Respond(const HttpResponse& response) override {
    if (response.file) {
      complete_ = SendFileBody(response);
      return;
    }
    http::response<http::string_body> res{static_cast<http::status>(response.status), version_};
    for (const rpc::Header& h : response.headers) res.insert(h.name, h.value);
    res.body() = response.body;
    res.keep_alive(keepAlive_);
    res.prepare_payload();
    beast::error_code ec;
    http::write(*socket_, res, ec);
    complete_ = Check(ec);
  }

  bool SendHeaders(const rpc::Headers& headers, bool endOfResponse) override {
    if (failed_) return false;
    http::response<http::empty_body> res{http::status::ok, version_};
    for (const rpc::Header& h : headers) res.insert(h.name, h.value);
    beast::error_code ec;
    if (endOfResponse) {
      res.keep_alive(keepAlive_);
      res.content_length(0);
      http::write(*socket_, res, ec);
      complete_ = Check(ec);
      return complete_;
    }
    // HTTP/1.0 has no chunks: the body then ends when the connection closes.
    chunked_ = version_ >= 11;
    if (!chunked_) keepAlive_ = false;
    res.keep_alive(keepAlive_);
    res.chunked(chunked_);
    http::response_serializer<http::empty_body> serializer{res};
    http::write_header(*socket_, serializer, ec);
    return Check(ec);
  }

  bool SendResponse(const rpc::Headers& headers, std::span<const std::string> chunks) override {
    if (failed_) return false;
    if (version_ < 11) {  // no chunks: the pieces one after another, as the stream would
      if (!SendHeaders(headers, false)) return false;
      for (const std::string& chunk : chunks) {
        if (!SendChunk(chunk)) return false;
      }
      return Finish();
    }
    http::response<http::empty_body> res{http::status::ok, version_};
    for (const rpc::Header& h : headers) res.insert(h.name, h.value);
    res.keep_alive(keepAlive_);
    res.chunked(true);
    std::ostringstream head;
    head << res.base();
    const std::string headBytes = std::move(head).str();
    // The head, every chunk and the last chunk as one gather write.
    std::vector<net::const_buffer> buffers{net::buffer(headBytes)};
    std::vector<std::string> sizes;
    sizes.reserve(chunks.size());
    for (const std::string& chunk : chunks) {
      if (chunk.empty()) continue;  // an empty chunk would end the body
      sizes.push_back(fmt::format("{:x}\r\n", chunk.size()));
      buffers.push_back(net::buffer(sizes.back()));
      buffers.push_back(net::buffer(chunk));
      buffers.push_back(net::buffer(kCrlf));
    }
    buffers.push_back(net::buffer(kLastChunk));
    beast::error_code ec;
    net::write(*socket_, buffers, ec);
    complete_ = Check(ec);
    return complete_;
  }

  bool SendChunk(std::string_view bytes) override {
    if (failed_) return false;
    beast::error_code ec;
    net::const_buffer data(bytes.data(), bytes.size());
    if (chunked_) {
      net::write(*socket_, http::make_chunk(data), ec);
    } else {
      net::write(*socket_, data, ec);
    }
    return Check(ec);
  }

  bool Finish() override {
    if (failed_) return false;
    beast::error_code ec;
    if (chunked_) net::write(*socket_, http::make_chunk_last(), ec);
    complete_ = Check(ec);
    return complete_;
  }

  rpc::CallContext& Context() override { return context_; }

  // Whether a whole response went out, so that the connection may carry another request.
  bool Reusable() const { return complete_ && keepAlive_; }

 private:
  // The head with the body's length, then each part's text and its bytes of the file, read
  // and written a bounded piece at a time. A file that has become shorter than it was when the
  // answer was made cannot fill the promised length: the connection is then given up.
  bool SendFileBody(const HttpResponse& response) {
    const FileBody& file = *response.file;
    http::response<http::empty_body> res{static_cast<http::status>(response.status), version_};
    for (const rpc::Header& h : response.headers) res.insert(h.name, h.value);
    res.keep_alive(keepAlive_);
    res.content_length(static_cast<uint64_t>(file.Size()));
    beast::error_code ec;
    http::response_serializer<http::empty_body> serializer{res};
    http::write_header(*socket_, serializer, ec);
    if (!Check(ec)) return false;
    std::vector<char> piece;
    for (const FileBody::Part& part : file.parts()) {
      if (!part.text.empty()) net::write(*socket_, net::buffer(part.text), ec);
      if (!Check(ec)) return false;
      if (part.length > 0 && piece.empty()) piece.resize(kFilePiece);
      for (int64_t done = 0; done < part.length;) {
        const size_t want = static_cast<size_t>(
            std::min<int64_t>(part.length - done, static_cast<int64_t>(piece.size())));
        const ssize_t n = ::pread(file.fd(), piece.data(), want, part.offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          util::LogError("file answer cut short: {}", n < 0 ? std::strerror(errno) : "end of file");
          return Check(beast::error_code(net::error::eof));
        }
        net::write(*socket_, net::buffer(piece.data(), static_cast<size_t>(n)), ec);
        if (!Check(ec)) return false;
        done += n;
      }
    }
    return true;
  }

  bool Check(const beast::error_code& ec) {
    if (ec) {
      failed_ = true;
      context_.MarkDone();
    }
    return !ec;
  }

  tcp::socket* const socket_;
  const unsigned version_;
  bool keepAlive_;
  bool chunked_ = false;
  bool complete_ = false;
  bool failed_ = false;
  SocketContext context_;
};

HttpRequest ToRequest(http::request<http::string_body>&& message, const std::string& remote) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  for (const auto& field : message) {
    request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  request.body = std::move(message.body());
  request.remoteAddress = remote;
  return request;
}

void SendPlainError(tcp::socket& socket, http::status status, std::string_view text) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(false);
  res.body() = std::string(text);
  res.prepare_payload();
  beast::error_code ec;
  http::write(socket, res, ec);
}

// Closes after an answer sent before the request was read whole. Reading what the client is
// still sending, for a short while, keeps the close from resetting the connection before the
// client has read the answer.
void LingeringClose(tcp::socket& socket) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  timeval timeout{0, 500000};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char scratch[65536];
  for (size_t total = 0; total < (64u << 20);) {
    ssize_t n = ::recv(socket.native_handle(), scratch, sizeof scratch, 0);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  socket.close(ec);
}

void ServeConnection(tcp::socket socket, const FrontHandler* front) {
  beast::error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  const std::string remote = ec ? std::string() : peer.address().to_string();
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    http::read_header(socket, buffer, parser, ec);
    if (!ec && !parser.is_done() &&
        beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      net::write(socket, net::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
    }
    if (!ec) http::read(socket, buffer, parser, ec);
    if (ec == http::error::body_limit) {
      BeastResponder responder(&socket, parser.get().version(), false);
      front->HandleOversized(ToRequest(parser.release(), remote), responder);
      LingeringClose(socket);
      return;
    }
    if (ec == http::error::header_limit) {
      SendPlainError(socket, http::status::request_header_fields_too_large,
                     "431 request header fields too large");
      LingeringClose(socket);
      return;
    }
    if (ec == http::error::end_of_stream || ec == net::error::connection_reset ||
        ec == net::error::eof) {
      break;
    }
    if (ec) {
      SendPlainError(socket, http::status::bad_request, "400 bad request");
      LingeringClose(socket);
      return;
    }
    const unsigned version = parser.get().version();
    const bool keepAlive = parser.get().keep_alive();
    BeastResponder responder(&socket, version, keepAlive);
    front->Handle(ToRequest(parser.release(), remote), responder);
    if (!responder.Reusable()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

// A connection's thread ends with its connection; nothing joins it because the server only
// stops with the process.
void StartConnectionThread(tcp::socket socket, const FrontHandler* front) {
  try {
    std::thread([socket = std::move(socket), front]() mutable {
      try {
        ServeConnection(std::move(socket), front);
      } catch (const std::exception& e) {
        util::LogError("connection failed: {}", e.what());
      }
    }).detach();
  } catch (const std::system_error& e) {
    util::LogError("cannot start a connection thread: {}", e.what());
  }
}

bool PermanentAcceptError(const beast::error_code& ec) {
  return ec == net::error::bad_descriptor || ec == net::error::invalid_argument ||
         ec == net::error::not_socket || ec == net::error::operation_not_supported;
}

}  // namespace

util::Error ServeHttp(const std::string& address, const FrontHandler& front) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return util::Error::New("listen " + address + ": missing port");
  std::string_view host(address.data(), colon);
  std::string_view portText(address.data() + colon + 1, address.size() - colon - 1);
  int64_t port = -1;
  auto [end, perr] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (perr != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
    return util::Error::New("listen " + address + ": invalid port");
  }
  beast::error_code ec;
  net::ip::address ip = net::ip::make_address(host, ec);
  if (ec) return util::Error::New("listen " + address + ": " + ec.message());

  // Request bodies and file pieces are large; their memory must go back once they are freed,
  // not stay with the process after a burst of large requests.
  platform::ReturnLargeBuffersToSystem(kLargeBuffer);

  // Lives for the process: connection threads keep using sockets made from it.
  static net::io_context* io = new net::io_context();
  tcp::acceptor acceptor(*io);
  tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) {
    acceptor.bind(endpoint, ec);
    if (ec) return util::Error::New("listen " + address + ": bind: " + ec.message());
  }
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return util::Error::New("listen " + address + ": " + ec.message());

  for (;;) {
    tcp::socket socket(*io);
    acceptor.accept(socket, ec);
    if (ec) {
      if (PermanentAcceptError(ec)) return util::Error::New("accept: " + ec.message());
      // Out of descriptors or memory, or a client that gave up: wait a moment and go on.
      util::LogError("accept: {}", ec.message());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // Answers leave at once: with Nagle's algorithm a response written in more than one
    // piece would wait for the client's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    if (ec) util::LogWarn("TCP_NODELAY: {}", ec.message());
    StartConnectionThread(std::move(socket), &front);
  }
}

}  // namespace core::host
