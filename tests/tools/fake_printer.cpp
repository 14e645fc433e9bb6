// A network printer for tests: a loopback socket listener that saves each connection's bytes.
//
//   fake_printer --dir DIR --port-file FILE [--slow BYTES:MILLISECONDS] [--drop PERCENT[:SEED]]
//                [--lifetime MINUTES] [--address A]
//   fake_printer --dir DIR --port-file FILE --no-read [--lifetime MINUTES] [--address A]
//
// Listens on 127.0.0.1 (--address: another IPv4 loopback address, such as the one a test's SNMP
// printer answers on) on a free port, publishes the port in FILE (written to FILE.tmp and
// renamed, so a reader never sees a partial number), takes one connection at a time like a
// socket printer and saves connection n to DIR/job-<n>.part, renamed to DIR/job-<n>.prn when
// the peer closes. --slow reads at most BYTES every MILLISECONDS, like a printer that takes
// data more slowly than the driver makes it. Ends on SIGTERM or SIGINT, or after 30 minutes
// (--lifetime: another number of minutes, for long soaks).
// When a connection that brought data ends, DIR/last-byte-<n> (written before the rename)
// holds the wall-clock time, "SECONDS.NANOSECONDS", at which the printer's system received the
// connection's last byte: the kernel's receive time of it, which comes before its acknowledgement
// to the sender (the read of it may come a buffer's worth of slow reads later).
//
// Faults, for soak tests:
// --drop PERCENT[:SEED] cuts PERCENT of the connections: after a number of bytes drawn
//   log-uniformly from 1 byte to 1 MiB (so the cut lands in the PJL header as often as deep in
//   a page) the printer closes the connection, unread data and all, and keeps what it got as
//   DIR/job-<n>.dropped. A connection that ends before its cut is saved as usual. The draws
//   come from SEED (printed on standard error), so a run can be replayed.
// --no-read is a printer that was unplugged after it took the connection: it accepts every
//   connection with a small receive buffer and never reads, so the sender's writes block once
//   the buffers are full. Each connection is noted as an empty DIR/job-<n>.unread and held until
//   64 newer ones are held, or the printer ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kvfiletool/write_all.h"

namespace {

constexpr long long kDefaultLifetimeMinutes = 30;
constexpr size_t kReadChunk = 64 * 1024;
constexpr double kLongestCut = 1 << 20;    // --drop cuts within the first MiB
constexpr int kUnreadReceiveBuffer = 4096;  // --no-read: the kernel doubles it, and keeps a floor
constexpr size_t kHeldConnections = 64;

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Options {
  std::string dir;
  std::string port_file;
  size_t slow_bytes = 0;  // 0: read as fast as the peer sends
  int slow_milliseconds = 0;
  int drop_percent = 0;  // connections cut short
  unsigned long long drop_seed = 0;
  bool drop_seeded = false;
  bool no_read = false;
  in_addr address{htonl(INADDR_LOOPBACK)};
  long long lifetime_minutes = kDefaultLifetimeMinutes;
};

bool ParseNumber(std::string_view text, long long min, long long max, long long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

// Parses "BYTES:MILLISECONDS".
bool ParseSlow(std::string_view text, Options& options) {
  const size_t colon = text.find(':');
  long long bytes = 0;
  long long milliseconds = 0;
  if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), 1, 1 << 30, bytes) ||
      !ParseNumber(text.substr(colon + 1), 1, 60000, milliseconds))
    return false;
  options.slow_bytes = static_cast<size_t>(bytes);
  options.slow_milliseconds = static_cast<int>(milliseconds);
  return true;
}

// Parses "PERCENT[:SEED]".
bool ParseDrop(std::string_view text, Options& options) {
  const size_t colon = text.find(':');
  long long percent = 0;
  long long seed = 0;
  if (!ParseNumber(text.substr(0, colon), 0, 100, percent)) return false;
  if (colon != std::string_view::npos) {
    if (!ParseNumber(text.substr(colon + 1), 0, std::numeric_limits<long long>::max(), seed)) return false;
    options.drop_seed = static_cast<unsigned long long>(seed);
    options.drop_seeded = true;
  }
  options.drop_percent = static_cast<int>(percent);
  return true;
}

bool ParseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--no-read") {
      options.no_read = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (name == "--dir")
      options.dir = value;
    else if (name == "--port-file")
      options.port_file = value;
    else if (name == "--slow") {
      if (!ParseSlow(value, options)) return false;
    } else if (name == "--drop") {
      if (!ParseDrop(value, options)) return false;
    } else if (name == "--lifetime") {
      if (!ParseNumber(value, 1, 7 * 24 * 60, options.lifetime_minutes)) return false;
    } else if (name == "--address") {
      // Loopback only: the emulator is no printer for the network.
      if (inet_pton(AF_INET, value, &options.address) != 1 || (ntohl(options.address.s_addr) >> 24) != 127)
        return false;
    } else
      return false;
  }
  const bool faults_clash = options.no_read && (options.slow_bytes > 0 || options.drop_percent > 0);
  return !options.dir.empty() && !options.port_file.empty() && !faults_clash;
}

// Publishes the port: FILE.tmp written whole, then renamed over FILE.
bool WritePortFile(const std::string& path, int port) {
  const std::string temporary = path + ".tmp";
  const std::string text = std::to_string(port) + "\n";
  {
    Descriptor file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0 || !WriteAll(file.get(), text.data(), text.size())) return false;
  }
  return rename(temporary.c_str(), path.c_str()) == 0;
}

// receive_buffer > 0 shrinks the socket's receive buffer (inherited by accepted connections), so
// a slow printer pushes back on the sender soon instead of after megabytes of kernel buffering.
int OpenListener(in_addr host, int receive_buffer, int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = host;
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Waits until fd is readable; false when a stop was asked for or the lifetime is over.
bool WaitReadable(int fd, std::chrono::steady_clock::time_point end_of_life) {
  while (!g_stop && std::chrono::steady_clock::now() < end_of_life) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, 200);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

// Reads what connection holds into buffer, and the system's receive time of the last byte read
// into *received (the time of the read when the system gives none).
ssize_t ReadStamped(int connection, char* buffer, size_t wanted, timespec* received) {
  iovec data{buffer, wanted};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(connection, &message, 0);
  if (got <= 0) return got;
  clock_gettime(CLOCK_REALTIME, received);
  for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr; entry = CMSG_NXTHDR(&message, entry)) {
    if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_TIMESTAMPNS &&
        entry->cmsg_len >= CMSG_LEN(sizeof(timespec)))
      std::memcpy(received, CMSG_DATA(entry), sizeof(timespec));
  }
  return got;
}

// Writes DIR/last-byte-<n>: "SECONDS.NANOSECONDS".
bool WriteLastByteRecord(const Options& options, int job_number, const timespec& received) {
  char text[48];
  const int length = std::snprintf(text, sizeof text, "%lld.%09ld\n", static_cast<long long>(received.tv_sec), received.tv_nsec);
  const std::string path = options.dir + "/last-byte-" + std::to_string(job_number);
  Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0 || length <= 0 || !WriteAll(file.get(), text, static_cast<size_t>(length))) {
    std::fprintf(stderr, "fake_printer: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Saves one connection to DIR/job-<n>.part, renamed to .prn when the peer has closed, or to
// .dropped when the printer cut it after cut_after bytes (0: never). Returns false when the file
// could not be written.
bool SaveConnection(int connection, const Options& options, int job_number, size_t cut_after,
                    std::chrono::steady_clock::time_point end_of_life) {
  const std::string base = options.dir + "/job-" + std::to_string(job_number);
  const std::string part = base + ".part";
  Descriptor file(open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) {
    std::fprintf(stderr, "fake_printer: cannot create %s: %s\n", part.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<char> buffer(options.slow_bytes > 0 ? options.slow_bytes : kReadChunk);
  const int stamp = 1;
  setsockopt(connection, SOL_SOCKET, SO_TIMESTAMPNS, &stamp, sizeof stamp);
  timespec last_byte{};
  bool peer_closed = false;
  size_t saved = 0;
  while (!peer_closed && WaitReadable(connection, end_of_life)) {
    const size_t wanted = cut_after > 0 ? std::min(buffer.size(), cut_after - saved) : buffer.size();
    const ssize_t got = ReadStamped(connection, buffer.data(), wanted, &last_byte);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      peer_closed = true;  // an orderly close or a reset: the connection is over either way
      break;
    }
    if (!WriteAll(file.get(), buffer.data(), static_cast<size_t>(got))) {
      std::fprintf(stderr, "fake_printer: cannot write %s: %s\n", part.c_str(), std::strerror(errno));
      return false;
    }
    saved += static_cast<size_t>(got);
    if (cut_after > 0 && saved == cut_after) {
      // The caller's close drops the connection with whatever is still unread.
      if (!WriteLastByteRecord(options, job_number, last_byte)) return false;
      if (rename(part.c_str(), (base + ".dropped").c_str()) != 0) {
        std::fprintf(stderr, "fake_printer: cannot rename %s: %s\n", part.c_str(), std::strerror(errno));
        return false;
      }
      return true;
    }
    if (options.slow_bytes > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(options.slow_milliseconds));
  }
  // A connection cut short by our own stop stays a .part file: it is not a complete job.
  if (peer_closed && saved > 0 && !WriteLastByteRecord(options, job_number, last_byte)) return false;
  if (peer_closed && rename(part.c_str(), (base + ".prn").c_str()) != 0) {
    std::fprintf(stderr, "fake_printer: cannot rename %s: %s\n", part.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Where --drop cuts a connection: 0 for a connection it leaves alone.
class DropPlan {
 public:
  DropPlan(int percent, unsigned long long seed) : percent_(percent), random_(seed) {}
  size_t NextCut() {
    if (percent_ == 0 || std::uniform_int_distribution<int>(0, 99)(random_) >= percent_) return 0;
    const double exponent = std::uniform_real_distribution<double>(0.0, std::log(kLongestCut))(random_);
    return std::max<size_t>(1, static_cast<size_t>(std::exp(exponent)));
  }

 private:
  int percent_;
  std::mt19937_64 random_;
};

// --no-read: notes the connection as DIR/job-<n>.unread and keeps it open, unread.
bool HoldConnection(Descriptor connection, const Options& options, int job_number, std::deque<Descriptor>& held) {
  const std::string path = options.dir + "/job-" + std::to_string(job_number) + ".unread";
  Descriptor note(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (note.get() < 0) {
    std::fprintf(stderr, "fake_printer: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  held.push_back(std::move(connection));
  if (held.size() > kHeldConnections) held.pop_front();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: fake_printer --dir DIR --port-file FILE [--slow BYTES:MILLISECONDS] [--drop PERCENT[:SEED]]\n"
                 "                    [--lifetime MINUTES] [--address A]\n"
                 "       fake_printer --dir DIR --port-file FILE --no-read [--lifetime MINUTES] [--address A]\n");
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int port = 0;
  const int receive_buffer = options.no_read           ? kUnreadReceiveBuffer
                             : options.slow_bytes > 0 ? static_cast<int>(std::min<size_t>(options.slow_bytes, 1 << 20))
                                                      : 0;
  Descriptor listener(OpenListener(options.address, receive_buffer, port));
  if (listener.get() < 0) {
    char host[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &options.address, host, sizeof host);
    std::fprintf(stderr, "fake_printer: cannot listen on %s: %s\n", host, std::strerror(errno));
    return 1;
  }
  if (!WritePortFile(options.port_file, port)) {
    std::fprintf(stderr, "fake_printer: cannot write %s: %s\n", options.port_file.c_str(), std::strerror(errno));
    return 1;
  }
  const auto end_of_life = std::chrono::steady_clock::now() + std::chrono::minutes(options.lifetime_minutes);
  if (options.drop_percent > 0) {
    if (!options.drop_seeded) options.drop_seed = std::random_device{}();
    std::fprintf(stderr, "fake_printer: dropping %d%% of the connections, seed %llu\n", options.drop_percent,
                 options.drop_seed);
  }
  DropPlan drops(options.drop_percent, options.drop_seed);
  std::deque<Descriptor> held;
  int job_number = 0;
  while (WaitReadable(listener.get(), end_of_life)) {
    Descriptor connection(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) continue;
    const bool saved = options.no_read ? HoldConnection(std::move(connection), options, ++job_number, held)
                                       : SaveConnection(connection.get(), options, ++job_number, drops.NextCut(), end_of_life);
    if (!saved) return 1;
  }
  return 0;
}
