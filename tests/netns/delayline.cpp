// zv_delayline: a user-space delay line for the network namespace tests.
//
// The kernels the tests run on may lack netem, so this tool delays, jitters
// and reorders the packets a router namespace forwards by holding their
// NFQUEUE verdicts:
//
//   zv_delayline --queue N --delay-ms D [--jitter-ms J] [--reorder-percent P] [--seed S]
//
// Run it inside the router namespace (ip netns exec ROUTER zv_delayline ...)
// with a rule there that hands it the packets to delay, e.g. those going to
// the inside host:
//
//   iptables -A FORWARD -o lan0 -j NFQUEUE --queue-num N --queue-bypass
//
// (--queue-bypass lets packets pass while the tool is not running.)
//
// Every packet is accepted D ms after it reached the tool, plus a uniform
// random 0..J ms. With P % probability a packet is held back a further
// D/2 + J + 5 ms, so that every packet arriving up to D/2 + 5 ms after it
// overtakes it. Verdicts are issued by packet id in due order, not arrival
// order. One thread: poll on the netlink socket with a timeout until the next
// due verdict, a min-heap of (due time, packet id), the steady clock.
//
// Prints "zv_delayline: ready" on stdout once the queue is bound. On SIGTERM
// or SIGINT it accepts every packet it holds, unbinds and exits 0; at exit it
// prints a one-line summary on stderr. Bad arguments: usage, exit 2. Other
// failures (no NFQUEUE, queue taken): a message, exit 1.
// glibc's network headers before the kernel's, which then leave out what
// glibc already defines.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <libnetfilter_queue/libnetfilter_queue.h>
#include <libnfnetlink/libnfnetlink.h>
#include <linux/netfilter.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <poll.h>
#include <queue>
#include <random>
#include <string_view>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Packets held at once; beyond this a packet is accepted at once.
constexpr std::size_t kMaxHeld = 100000;
// The kernel's queue length: above the cap so that the cap is what applies;
// were the kernel queue full anyway, fail-open passes the packet.
constexpr std::uint32_t kKernelQueueMax = kMaxHeld + 1000;
constexpr unsigned kReceiveBuffer = 16u << 20;
constexpr std::uint32_t kMaxMs = 600000;

struct Options {
    std::uint16_t queue = 0;
    std::uint32_t delayMs = 0;
    std::uint32_t jitterMs = 0;
    std::uint32_t reorderPercent = 0;
    std::optional<std::uint64_t> seed;
};

void usage(std::FILE *out)
{
    std::fputs("usage: zv_delayline --queue N --delay-ms D [--jitter-ms J] [--reorder-percent P] [--seed S]\n"
               "  --queue N            NFQUEUE queue number to bind (0-65535)\n"
               "  --delay-ms D         hold every packet D ms (0-600000)\n"
               "  --jitter-ms J        plus a uniform random 0..J ms (default 0)\n"
               "  --reorder-percent P  hold P % of the packets a further D/2+J+5 ms (0-100, default 0)\n"
               "  --seed S             seed of the random choices (default: random)\n"
               "Feed it with e.g.: iptables -A FORWARD -o lan0 -j NFQUEUE --queue-num N --queue-bypass\n",
               out);
}

template <typename T>
bool parseNumber(std::string_view text, T max, T *out)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > max)
        return false;
    *out = value;
    return true;
}

// Parses the command line; nullopt (after printing why) when it is wrong.
std::optional<Options> parseArguments(int argc, char **argv, bool *help)
{
    Options o;
    bool haveQueue = false;
    bool haveDelay = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            *help = true;
            return std::nullopt;
        }
        std::string_view value;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            std::fprintf(stderr, "zv_delayline: %s needs a value\n", argv[i]);
            return std::nullopt;
        }
        bool ok = false;
        if (arg == "--queue") {
            ok = parseNumber<std::uint16_t>(value, 65535, &o.queue);
            haveQueue = ok;
        } else if (arg == "--delay-ms") {
            ok = parseNumber<std::uint32_t>(value, kMaxMs, &o.delayMs);
            haveDelay = ok;
        } else if (arg == "--jitter-ms") {
            ok = parseNumber<std::uint32_t>(value, kMaxMs, &o.jitterMs);
        } else if (arg == "--reorder-percent") {
            ok = parseNumber<std::uint32_t>(value, 100, &o.reorderPercent);
        } else if (arg == "--seed") {
            std::uint64_t seed = 0;
            ok = parseNumber<std::uint64_t>(value, UINT64_MAX, &seed);
            o.seed = seed;
        } else {
            std::fprintf(stderr, "zv_delayline: unknown option %.*s\n", int(arg.size()), arg.data());
            return std::nullopt;
        }
        if (!ok) {
            std::fprintf(stderr, "zv_delayline: bad value '%.*s' for %.*s\n", int(value.size()), value.data(),
                         int(arg.size()), arg.data());
            return std::nullopt;
        }
    }
    if (!haveQueue || !haveDelay) {
        std::fputs("zv_delayline: --queue and --delay-ms are required\n", stderr);
        return std::nullopt;
    }
    return o;
}

struct Held {
    Clock::time_point due;
    std::uint32_t id;
    bool operator>(const Held &other) const { return due != other.due ? due > other.due : id > other.id; }
};

class DelayLine {
public:
    explicit DelayLine(const Options &options)
        : options_(options), random_(options.seed ? *options.seed : std::random_device{}())
    {
    }
    ~DelayLine() { close(); }
    DelayLine(const DelayLine &) = delete;
    DelayLine &operator=(const DelayLine &) = delete;

    // Opens the netlink socket and binds the queue; false (after printing
    // why) when that fails.
    bool open()
    {
        handle_ = nfq_open();
        if (!handle_)
            return fail("cannot open a netfilter queue handle");
        // Since Linux 3.8 a queue needs no per-family binding (nfq_bind_pf),
        // and unbinding a family there would be a no-op at best.
        queue_ = nfq_create_queue(handle_, options_.queue, &DelayLine::onPacket, this);
        if (!queue_)
            return fail("cannot bind the queue (is another program bound to it, is NFQUEUE available?)");
        if (nfq_set_mode(queue_, NFQNL_COPY_META, 0) < 0)
            return fail("cannot set the copy mode");
        if (nfq_set_queue_maxlen(queue_, kKernelQueueMax) < 0)
            return fail("cannot set the queue length");
        if (nfq_set_queue_flags(queue_, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN) < 0)
            return fail("cannot set the fail-open flag");
        nfnl_rcvbufsiz(nfq_nfnlh(handle_), kReceiveBuffer);
        return true;
    }

    // Runs until a signal arrives on signalFd; false on a socket error.
    bool run(int signalFd)
    {
        const int fd = nfq_fd(handle_);
        while (true) {
            releaseDue(Clock::now());
            pollfd fds[2] = {{fd, POLLIN, 0}, {signalFd, POLLIN, 0}};
            timespec timeout{};
            timespec *timeoutPtr = nullptr;
            if (!held_.empty()) {
                const auto wait = std::max(Clock::duration::zero(), held_.top().due - Clock::now());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
                timeout.tv_sec = time_t(ns / 1000000000);
                timeout.tv_nsec = long(ns % 1000000000);
                timeoutPtr = &timeout;
            }
            if (ppoll(fds, 2, timeoutPtr, nullptr) < 0) {
                if (errno == EINTR)
                    continue;
                std::perror("zv_delayline: poll");
                return false;
            }
            if (fds[1].revents)
                return true;
            if (fds[0].revents && !drainSocket())
                return false;
        }
    }

    // Accepts everything held or still waiting in the socket, then unbinds.
    // New packets pass at once meanwhile: a queue of length 0 with fail-open
    // accepts whatever comes (unbinding a queue with packets in it would drop
    // them).
    void shutDown()
    {
        if (!queue_)
            return;
        if (nfq_set_queue_maxlen(queue_, 0) < 0)
            std::fputs("zv_delayline: cannot shrink the queue before unbinding\n", stderr);
        draining_ = true;
        drainSocket();
        releaseDue(Clock::time_point::max());
        close();
    }

    void printSummary() const
    {
        std::fprintf(stderr,
                     "zv_delayline: packets=%llu held_back=%llu reordered=%llu passed_at_once=%llu lost=%llu "
                     "verdict_errors=%llu\n",
                     (unsigned long long)packets_, (unsigned long long)heldBack_, (unsigned long long)reordered_,
                     (unsigned long long)passedAtOnce_, (unsigned long long)lost_, (unsigned long long)verdictErrors_);
    }

private:
    bool fail(const char *what)
    {
        std::fprintf(stderr, "zv_delayline: %s: %s\n", what, std::strerror(errno));
        return false;
    }

    void close()
    {
        if (queue_) {
            nfq_destroy_queue(queue_);
            queue_ = nullptr;
        }
        if (handle_) {
            nfq_close(handle_);
            handle_ = nullptr;
        }
    }

    // Reads every message waiting in the socket; false on an error other
    // than a lost message.
    bool drainSocket()
    {
        alignas(std::max_align_t) static char buffer[65536];
        const int fd = nfq_fd(handle_);
        while (true) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                nfq_handle_packet(handle_, buffer, int(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == ENOBUFS) {
                // The socket overflowed: those packets stay in the kernel
                // queue until it is unbound.
                ++lost_;
                continue;
            }
            std::perror("zv_delayline: recv");
            return false;
        }
    }

    static int onPacket(nfq_q_handle *, nfgenmsg *, nfq_data *data, void *self)
    {
        const nfqnl_msg_packet_hdr *header = nfq_get_msg_packet_hdr(data);
        if (header)
            static_cast<DelayLine *>(self)->hold(ntohl(header->packet_id), Clock::now());
        return 0;
    }

    void hold(std::uint32_t id, Clock::time_point now)
    {
        ++packets_;
        if (draining_ || held_.size() >= kMaxHeld) {
            ++passedAtOnce_;
            accept(id);
            return;
        }
        auto due = now + Ms(options_.delayMs);
        if (options_.jitterMs > 0)
            due += Ms(std::uniform_int_distribution<std::uint32_t>(0, options_.jitterMs)(random_));
        if (options_.reorderPercent > 0
            && std::uniform_int_distribution<std::uint32_t>(1, 100)(random_) <= options_.reorderPercent) {
            ++heldBack_;
            due += Ms(options_.delayMs / 2 + options_.jitterMs + 5);
        }
        held_.push({due, id});
    }

    void releaseDue(Clock::time_point now)
    {
        while (!held_.empty() && held_.top().due <= now) {
            const std::uint32_t id = held_.top().id;
            held_.pop();
            accept(id);
        }
    }

    void accept(std::uint32_t id)
    {
        // Packet ids grow with arrival, so a verdict for an id below one
        // already accepted lets a packet leave after a later one.
        if (anyAccepted_ && id < highestAccepted_)
            ++reordered_;
        if (!anyAccepted_ || id > highestAccepted_)
            highestAccepted_ = id;
        anyAccepted_ = true;
        if (nfq_set_verdict(queue_, id, NF_ACCEPT, 0, nullptr) < 0)
            ++verdictErrors_;
    }

    Options options_;
    std::mt19937_64 random_;
    nfq_handle *handle_ = nullptr;
    nfq_q_handle *queue_ = nullptr;
    std::priority_queue<Held, std::vector<Held>, std::greater<>> held_;
    bool draining_ = false;
    bool anyAccepted_ = false;
    std::uint32_t highestAccepted_ = 0;
    std::uint64_t packets_ = 0;
    std::uint64_t heldBack_ = 0;
    std::uint64_t reordered_ = 0;
    std::uint64_t passedAtOnce_ = 0;
    std::uint64_t lost_ = 0;
    std::uint64_t verdictErrors_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    bool help = false;
    const std::optional<Options> options = parseArguments(argc, argv, &help);
    if (!options) {
        usage(help ? stdout : stderr);
        return help ? 0 : 2;
    }

    // The signals arrive through a descriptor the loop polls.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) < 0) {
        std::perror("zv_delayline: sigprocmask");
        return 1;
    }
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("zv_delayline: signalfd");
        return 1;
    }

    DelayLine line(*options);
    if (!line.open())
        return 1;
    std::fputs("zv_delayline: ready\n", stdout);
    std::fflush(stdout);

    const bool ok = line.run(signalFd);
    line.shutDown();
    line.printSummary();
    return ok ? 0 : 1;
}
