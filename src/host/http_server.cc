#include "host/http_server.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/loopback_ipv6.h"
#include "platform/memory.h"
#include "platform/socket_owner.h"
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

// The socket as the HTTP library reads and writes it, with time limits. A read waits until a
// deadline: either a fixed one (a request's head) or a stall limit renewed before every read
// (a body); past it the read fails with timed_out. A write waits for room at most the write
// stall limit, renewed by every byte that goes out: a client that stops reading for that long
// has its connection shut down, which also ends a stream other threads write to. Reads may
// be capped at a number of bytes, so that a body's next read is never larger than what its
// lease covers. Meets the library's synchronous read- and write-stream requirements.
class SocketStream {
 public:
  SocketStream(tcp::socket& socket, std::chrono::milliseconds writeStall)
      : socket_(socket), writeStall_(writeStall) {}

  int fd() const { return socket_.native_handle(); }

  void Until(std::chrono::steady_clock::time_point deadline) {
    deadline_ = deadline;
    stall_ = std::chrono::milliseconds::zero();
  }
  void StallAfter(std::chrono::milliseconds stall) { stall_ = stall; }
  // At most `bytes` per read from now on; 0: no cap.
  void CapReads(size_t bytes) { readCap_ = bytes; }

  template <typename Buffers>
  size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    const auto deadline = stall_ > std::chrono::milliseconds::zero()
                              ? std::chrono::steady_clock::now() + stall_
                              : deadline_;
    if (!WaitFor(fd(), POLLIN, deadline)) {
      ec = net::error::timed_out;
      return 0;
    }
    if (readCap_ > 0) return socket_.read_some(beast::buffers_prefix(readCap_, buffers), ec);
    return socket_.read_some(buffers, ec);
  }
  template <typename Buffers>
  size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  // Sends what the socket takes now, without blocking in the kernel, once it has room.
  template <typename Buffers>
  size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    std::array<iovec, 64> pieces{};
    size_t count = 0;
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && count < pieces.size(); ++it) {
      const net::const_buffer piece(*it);
      if (piece.size() == 0) continue;
      pieces[count++] = {const_cast<void*>(piece.data()), piece.size()};
    }
    ec = {};
    if (count == 0) return 0;
    return sendSome(pieces.data(), count, ec);
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    const size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  // Whether `fd` is ready for `events` (or has an end or error to report) before `deadline`.
  static bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      const int64_t ms = deadline <= now
                             ? 0
                             : std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      pollfd p{fd, events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(ms, INT_MAX)));
      if (n < 0 && errno == EINTR) continue;
      if (n != 0) return true;  // ready, or a failure the next call will report
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }

 private:
  size_t sendSome(iovec* pieces, size_t count, beast::error_code& ec) {
    const auto deadline = std::chrono::steady_clock::now() + writeStall_;
    for (;;) {
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = count;
      const ssize_t sent = ::sendmsg(fd(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent >= 0) return static_cast<size_t>(sent);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = beast::error_code(errno, beast::system_category());
        return 0;
      }
      if (!WaitFor(fd(), POLLOUT, deadline)) {
        // Dropped for good: a thread waiting for this connection's end sees it at once.
        ::shutdown(fd(), SHUT_RDWR);
        ec = net::error::timed_out;
        return 0;
      }
    }
  }

  tcp::socket& socket_;
  const std::chrono::milliseconds writeStall_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::chrono::milliseconds stall_{0};
  size_t readCap_ = 0;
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
  BeastResponder(SocketStream* stream, unsigned version, bool keepAlive)
      : socket_(stream), version_(version), keepAlive_(keepAlive), context_(stream->fd()) {}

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

  SocketStream* const socket_;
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

void SendPlainError(SocketStream& socket, http::status status, std::string_view text) {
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

// A body is read at most this much at a time, and its lease covers what it holds, what is
// buffered and one such read. A body with a declared length is given its whole size as
// address space up front (the library reserves it), but the memory behind that is only taken
// as the bytes arrive, which is what the lease counts.
constexpr size_t kReadStep = 64 << 10;
// A chunked body has no length: its lease grows ahead of it by this much, covering the
// string's growth by doubling.
constexpr size_t kChunkedStep = 256 << 10;

enum class ReadOutcome { kRequest, kClosed, kAnswered };

// The two kinds of 503, each reported at most once a minute.
constexpr uint64_t kCapKey = 0;
constexpr uint64_t kBudgetKey = 1;

bool PermanentAcceptError(const beast::error_code& ec) {
  return ec == net::error::bad_descriptor || ec == net::error::invalid_argument ||
         ec == net::error::not_socket || ec == net::error::operation_not_supported;
}

}  // namespace

// One connection's requests, read and answered in turn on the connection's own thread.
class HttpServer::Connection {
 public:
  // `checkOwner`: the owner of the other end is still to be checked, here, before anything
  // is read (where the check is too costly for the accepting thread).
  Connection(HttpServer& server, tcp::socket socket, bool checkOwner)
      : server_(server),
        socket_(std::move(socket)),
        stream_(socket_, server.limits_.writeStallTimeout),
        checkOwner_(checkOwner) {
    beast::error_code ec;
    tcp::endpoint peer = socket_.remote_endpoint(ec);
    remote_ = ec ? std::string() : peer.address().to_string();
  }

  void Serve() {
    if (checkOwner_ && !server_.admit(socket_.native_handle())) return;  // closed as it goes
    const ServerLimits& limits = server_.limits_;
    auto headDeadline = std::chrono::steady_clock::now() + limits.headerTimeout;
    for (bool first = true;; first = false) {
      if (!first) {
        // Between requests: wait for the next one's first byte, then give its head the
        // header deadline. Bytes already buffered (a pipelined request) start it at once.
        if (buffer_.size() == 0 &&
            !SocketStream::WaitFor(socket_.native_handle(), POLLIN,
                                   std::chrono::steady_clock::now() + limits.idleTimeout)) {
          break;
        }
        headDeadline = std::chrono::steady_clock::now() + limits.headerTimeout;
      }
      http::request_parser<http::string_body> parser;
      BodyBudget::Lease lease(&server_.budget_);
      const ReadOutcome outcome = readRequest(parser, lease, headDeadline);
      if (outcome == ReadOutcome::kAnswered) return;
      if (outcome == ReadOutcome::kClosed) break;
      const unsigned version = parser.get().version();
      const bool keepAlive = parser.get().keep_alive();
      BeastResponder responder(&stream_, version, keepAlive);
      server_.front_.Handle(ToRequest(parser.release(), remote_), responder);
      if (!responder.Reusable()) break;
    }
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
  }

 private:
  // Reads one request's head, then its body within the budget. kAnswered: the connection has
  // been answered and closed; kClosed: it is to be closed without an answer.
  ReadOutcome readRequest(http::request_parser<http::string_body>& parser, BodyBudget::Lease& lease,
                          std::chrono::steady_clock::time_point headDeadline) {
    const ServerLimits& limits = server_.limits_;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    beast::error_code ec;
    stream_.Until(headDeadline);
    stream_.CapReads(0);
    if (!readGuarded([&] { http::read_header(stream_, buffer_, parser, ec); }, ec)) {
      return answerTooLarge();
    }
    if (ec == http::error::body_limit) return answerOversized(parser);
    if (ec) return failed(ec);
    if (parser.is_done()) return ReadOutcome::kRequest;

    // The body: before each read, room in the budget for what it may bring.
    const auto length = parser.content_length();  // none for a chunked body
    if (length && *length > server_.budget_.total()) return answerBusy(parser, lease);
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      net::write(stream_, net::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
      if (ec) return ReadOutcome::kClosed;
    }
    stream_.StallAfter(limits.bodyStallTimeout);
    stream_.CapReads(kReadStep);
    while (!ec && !parser.is_done()) {
      // No room within the stall deadline (or none can come: the lease gave way): the body
      // is not read on, and then refused.
      if (!lease.GrowTo(leaseFor(parser.get().body(), length), stallDeadline())) {
        return answerBusy(parser, lease);
      }
      if (!readGuarded([&] { http::read_some(stream_, buffer_, parser, ec); }, ec)) {
        return answerTooLarge();
      }
    }
    lease.Done();
    if (ec == http::error::body_limit) return answerOversized(parser);
    if (ec) return failed(ec);
    return ReadOutcome::kRequest;
  }

  // The lease a body needs before its next read: the bytes it holds, those buffered and one
  // read, never more than its declared length. A chunked body's string grows by doubling.
  size_t leaseFor(const std::string& body, const boost::optional<uint64_t>& length) const {
    if (length) {
      return static_cast<size_t>(
          std::min<uint64_t>(*length, body.size() + buffer_.size() + kReadStep));
    }
    const size_t want = std::max(body.capacity(), 2 * (body.size() + kChunkedStep));
    return std::min(want, 2 * kBodyLimit);
  }

  // Runs a read; false when the parser refused a header or trailer field too large for the
  // library's fields (it throws then, instead of reporting header_limit).
  template <typename Read>
  static bool readGuarded(Read read, beast::error_code& ec) {
    try {
      read();
      return true;
    } catch (const std::length_error&) {
      ec = http::error::header_limit;
      return false;
    }
  }

  std::chrono::steady_clock::time_point stallDeadline() const {
    return std::chrono::steady_clock::now() + server_.limits_.bodyStallTimeout;
  }

  ReadOutcome failed(const beast::error_code& ec) {
    if (ec == http::error::header_limit) return answerTooLarge();
    if (ec == http::error::end_of_stream || ec == net::error::connection_reset ||
        ec == net::error::eof || ec == net::error::timed_out) {
      return ReadOutcome::kClosed;
    }
    SendPlainError(stream_, http::status::bad_request, "400 bad request");
    LingeringClose(socket_);
    return ReadOutcome::kAnswered;
  }

  // A body over the message limit, seen from its declared length or while it was read.
  ReadOutcome answerOversized(http::request_parser<http::string_body>& parser) {
    BeastResponder responder(&stream_, parser.get().version(), false);
    server_.front_.HandleOversized(ToRequest(parser.release(), remote_), responder);
    LingeringClose(socket_);
    return ReadOutcome::kAnswered;
  }

  ReadOutcome answerTooLarge() {
    SendPlainError(stream_, http::status::request_header_fields_too_large,
                   "431 request header fields too large");
    LingeringClose(socket_);
    return ReadOutcome::kAnswered;
  }

  // No room in the body budget in time, or a body larger than the whole budget. The bytes
  // received go back before the answer, so the others waiting need not wait for the close.
  ReadOutcome answerBusy(http::request_parser<http::string_body>& parser,
                         BodyBudget::Lease& lease) {
    std::string().swap(parser.get().body());
    lease.Release();
    server_.busy_.Refused(kBudgetKey);
    SendPlainError(stream_, http::status::service_unavailable, "503 service unavailable");
    LingeringClose(socket_);
    return ReadOutcome::kAnswered;
  }

  HttpServer& server_;
  tcp::socket socket_;
  SocketStream stream_;
  const bool checkOwner_;
  beast::flat_buffer buffer_;
  std::string remote_;
};

struct HttpServer::Listener {
  // Lives for the process: connection threads keep using sockets made from it.
  static net::io_context& Io() {
    static net::io_context* io = new net::io_context();
    return *io;
  }
  // Waits until one of the listeners has a connection (or has failed) and accepts from it.
  // The listeners take turns, so that a flood on one cannot starve the other. The accepting
  // thread's only.
  tcp::socket AcceptNext(beast::error_code& ec) {
    std::vector<pollfd> waits;
    for (const auto& acceptor : acceptors) waits.push_back({acceptor->native_handle(), POLLIN, 0});
    for (;;) {
      for (size_t turn = 0; turn < acceptors.size(); ++turn) {
        const size_t i = (next + turn) % acceptors.size();
        tcp::socket socket(Io());
        acceptors[i]->accept(socket, ec);
        if (ec == net::error::would_block || ec == net::error::try_again) continue;
        next = i + 1;
        return socket;
      }
      if (::poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) {
        ec = beast::error_code(errno, beast::system_category());
        return tcp::socket(Io());
      }
    }
  }

  // One acceptor per address listened on; all are served by the one accepting thread.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  size_t next = 0;
};

size_t ConnectionCap(uint64_t openFiles) {
  const uint64_t room = openFiles >= 256 ? openFiles - 128 : openFiles / 2;
  return static_cast<size_t>(std::min<uint64_t>(1024, room));
}

HttpServer::HttpServer(const FrontHandler& front, ServerLimits limits)
    : front_(front),
      limits_(limits),
      ownUid_(::geteuid()),
      listener_(std::make_unique<Listener>()),
      budget_(limits.bodyBudget),
      strangers_([own = ownUid_](uint64_t key, uint64_t count) {
        const std::string who = key == UINT64_MAX ? std::string("a peer whose owner is unknown")
                                                  : fmt::format("user {}", key);
        return fmt::format("refused {} connection(s) of {}: only user {} is served", count, who,
                           own);
      }),
      busy_([cap = limits.maxConnections](uint64_t key, uint64_t count) {
        if (key == kBudgetKey) {
          return fmt::format("refused {} request(s) with 503: request bodies over the budget",
                             count);
        }
        return fmt::format("refused {} connection(s) with 503: {} connections are open", count,
                           cap);
      }) {}

HttpServer::~HttpServer() = default;

util::Error HttpServer::Listen(const std::string& address) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return util::Error::New("listen " + address + ": missing port");
  std::string_view host(address.data(), colon);
  std::string_view portText(address.data() + colon + 1, address.size() - colon - 1);
  int64_t port = -1;
  auto [end, perr] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (perr != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
    return util::Error::New("listen " + address + ": invalid port");
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  beast::error_code ec;
  net::ip::address ip = net::ip::make_address(host, ec);
  if (ec) return util::Error::New("listen " + address + ": " + ec.message());

  // Request bodies and file pieces are large; their memory must go back once they are freed,
  // not stay with the process after a burst of large requests.
  platform::ReturnLargeBuffersToSystem(kLargeBuffer);

  auto acceptor = std::make_unique<tcp::acceptor>(Listener::Io());
  tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  // An IPv6 listener takes IPv6 clients only: IPv4 ones belong to the IPv4 listener.
  if (!ec && ip.is_v6()) acceptor->set_option(net::ip::v6_only(true), ec);
  if (!ec) {
    acceptor->bind(endpoint, ec);
    if (ec) return util::Error::New("listen " + address + ": bind: " + ec.message());
  }
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  // Accepting never blocks: the accepting thread waits for all listeners at once, and a client
  // that gave up between the wait and the accept must not hold it.
  if (!ec) acceptor->non_blocking(true, ec);
  if (ec) return util::Error::New("listen " + address + ": " + ec.message());
  listener_->acceptors.push_back(std::move(acceptor));
  return {};
}

uint16_t HttpServer::Port() const {
  if (listener_->acceptors.empty()) return 0;
  beast::error_code ec;
  tcp::endpoint endpoint = listener_->acceptors.front()->local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void HttpServer::Stop() {
  for (const auto& acceptor : listener_->acceptors) {
    ::shutdown(acceptor->native_handle(), SHUT_RDWR);
  }
}

// Only the server's own user is served: any other local account could otherwise read, write
// and compress the user's files through the server. A peer that cannot be identified is
// refused too.
bool HttpServer::admit(int fd) {
  platform::UidResult owner = platform::PeerSocketOwner(fd);
  if (owner.ok() && owner.value == ownUid_) return true;
  if (!owner.ok()) util::LogDebug("connection owner unknown: {}", owner.err);
  strangers_.Refused(owner.ok() ? owner.value : UINT64_MAX);
  return false;
}

// Answers 503 without a thread of its own: the answer fits the socket's empty send buffer.
// What the client already sent is read for a moment so that the close does not reset the
// connection before the client has read the answer.
void HttpServer::refuseBusy(int fd) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 23\r\n"
      "Connection: close\r\n\r\n"
      "503 service unavailable";
  busy_.Refused(kCapKey);
  // A client whose buffer cannot take even this gets the close alone.
  ::send(fd, kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char scratch[4096];
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (SocketStream::WaitFor(fd, POLLIN, until)) {
    if (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) break;
  }
}

util::Error HttpServer::Serve() {
  if (listener_->acceptors.empty()) return util::Error::New("accept: no listener");
  // Netlink tells a peer's owner in microseconds, so it is asked here, before a connection
  // costs a thread. The tables cost time with every socket on the system (another account can
  // add thousands): where they are the only source, each connection's own thread asks them,
  // and the accepting thread goes on.
  const bool checkHere = platform::PeerOwnerSource() == platform::OwnerSource::kNetlink;
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = listener_->AcceptNext(ec);
    if (ec) {
      if (PermanentAcceptError(ec)) return util::Error::New("accept: " + ec.message());
      // Out of descriptors or memory, or a client that gave up: wait a moment and go on.
      util::LogError("accept: {}", ec.message());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // The accepted socket blocks, whatever its listener does.
    socket.non_blocking(false, ec);
    // Checked before anything is read or answered, so another user learns nothing.
    if (checkHere && !admit(socket.native_handle())) continue;  // the socket closes as it goes
    if (open_.load() >= limits_.maxConnections) {
      // A peer whose owner is not known yet gets no answer at all, not even a 503.
      if (checkHere) refuseBusy(socket.native_handle());
      continue;
    }
    // Answers leave at once: with Nagle's algorithm a response written in more than one
    // piece would wait for the client's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    if (ec) util::LogWarn("TCP_NODELAY: {}", ec.message());
    startConnection(std::make_unique<Connection>(*this, std::move(socket), !checkHere));
  }
}

// A connection's thread ends with its connection; nothing joins it: the server outlives its
// connections (in the program it lives for the process).
void HttpServer::startConnection(std::unique_ptr<Connection> connection) {
  open_.fetch_add(1);
  try {
    std::thread([this, connection = std::move(connection)]() mutable {
      try {
        connection->Serve();
      } catch (const std::exception& e) {
        util::LogError("connection failed: {}", e.what());
      }
      connection.reset();
      open_.fetch_sub(1);
    }).detach();
  } catch (const std::system_error& e) {
    open_.fetch_sub(1);
    util::LogError("cannot start a connection thread: {}", e.what());
  }
}

util::Error ServeLoopback(const std::string& ipv4Address, const FrontHandler& front,
                          ServerLimits limits) {
  // Lives for the process, as its connection threads do.
  auto* server = new HttpServer(front, limits);
  if (util::Error err = server->Listen(ipv4Address)) return err;
  // A browser that resolves "localhost" tries ::1 first: were nothing of ours listening
  // there, another account could, and take the user's page. Only the IPv4 listener is vital.
  if (platform::HasIPv6Loopback()) {
    if (util::Error err = server->Listen(fmt::format("[::1]:{}", server->Port()))) {
      util::LogWarn("{}", err.Text());
    }
  }
  return server->Serve();
}

}  // namespace core::host
