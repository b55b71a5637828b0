#include "UploadPlacesLoad.h"

#include "bench/rtdb/HubBenchSupport.h"
#include "platform/rtdb/WireProtocol.h"
#include "services/hub/BackgroundPriority.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::bench {

namespace {

constexpr int kSlowBytesPerSecond = 2'200;
constexpr int kTicksPerSecond = 10;
// What one slow upload announces: 30 s at its rate, within the 34 s the service gives a body of
// that size (at 2,200 B/s no body past about 76 KB can be whole in its time), and longer than
// the figures are taken over; it then starts another.
constexpr qint64 kSlowUploadBytes = 66'000;
constexpr qint64 kHonestUploadBytes = 50'000'000;

// A qv-hub with its default options on its own data, held to the first `cores` processors, and
// to `descriptors` open files however high it would raise its limit, when given; answers its
// port, 0 when it did not start.
quint16 startService(QProcess& service, const QTemporaryDir& data, int cores = 0, rlim_t descriptors = 0)
{
    if (cores > 0 || descriptors > 0)
        service.setChildProcessModifier([cores, descriptors] {
            if (cores > 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                for (int i = 0; i < cores; ++i)
                    CPU_SET(i, &set);
                sched_setaffinity(0, sizeof set, &set);
            }
            if (descriptors > 0) {
                const rlimit files{descriptors, descriptors};
                setrlimit(RLIMIT_NOFILE, &files);
            }
        });
    service.start(QV_HUB_PROGRAM, {"--port", "0", "--data", data.path()});
    if (!service.waitForStarted() || !service.waitForReadyRead(10'000))
        return 0;
    const std::string listening = service.readLine().trimmed().toStdString();
    return static_cast<quint16>(std::stoi(listening.substr(listening.rfind(':') + 1)));
}

// A blocking connection from `source`, an address of the loopback network; -1 when it fails.
int connectFrom(quint16 port, const std::string& source)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The status of an answer's text, 0 when it is none.
int statusOf(const std::string& answer)
{
    return answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() >= 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// Reads what the service sends on `fd` until it closes, and closes it.
std::string readToEnd(int fd)
{
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return answer;
}

// A request sent whole from `source`, and the answer's status and body; status 0 when none came.
std::pair<int, std::string> request(quint16 port, const std::string& source, const std::string& text)
{
    const int fd = connectFrom(port, source);
    if (fd < 0 || !sendAll(fd, text.data(), text.size())) {
        if (fd >= 0)
            ::close(fd);
        return {0, {}};
    }
    const std::string answer = readToEnd(fd);
    const auto body = answer.find("\r\n\r\n");
    return {statusOf(answer), body == std::string::npos ? std::string() : answer.substr(body + 4)};
}

// A new account's token and uid, signed up from `source`.
std::pair<std::string, std::string> signUp(quint16 port, const std::string& source, const std::string& email)
{
    const std::string body = R"({"email":")" + email + R"(","password":"benchmark"})";
    const std::string answer =
        request(port, source, "POST /auth/sign-up HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body).second;
    return {field(answer, "token"), field(answer, "uid")};
}

// Accounts signed up eight at a time, each address making its 20 an hour: `count` of them, from
// 127.0.<network>.1 on.
std::vector<std::pair<std::string, std::string>> signUps(quint16 port, int network, const std::string& name, int count)
{
    std::vector<std::pair<std::string, std::string>> accounts(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    std::atomic<int> next = 0;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i; (i = next++) < count;)
                accounts[std::size_t(i)] = signUp(port, "127.0." + std::to_string(network) + "." + std::to_string(i / 20 + 1),
                                                  name + std::to_string(i) + "@example.com");
        });
    for (auto& thread : threads)
        thread.join();
    return accounts;
}

// A file id of its own: `prefix` (a few hexadecimal digits) and `n`.
std::string fileId(const std::string& prefix, long n)
{
    const std::string digits = std::to_string(n);
    return prefix + std::string(32 - prefix.size() - digits.size(), '0') + digits;
}

// The upload address of `file` for the account of `token`, as a request target ("/objects/...").
std::string uploadTarget(quint16 port, const std::string& token, const std::string& file)
{
    const std::string address = field(request(port, "127.0.0.1", "GET /make-upload-request?file_name=" + file
                                                                      + ".m4a HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                                                                      + "\r\nAuthorization: Bearer " + token + "\r\n\r\n").second,
                                       "signed_request");
    return address.empty() ? std::string() : address.substr(address.find("/objects/"));
}

std::string putHead(const std::string& target, qint64 bytes)
{
    return "PUT " + target + " HTTP/1.1\r\nContent-Type: audio/mp4\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n";
}

// Uploads that bring 2,200 B/s each, on a thread of their own: each of an account from an
// address, one upload per slot; an upload answered (stored, ended or refused) is followed by
// another of a new file, as someone holding places would. Slots may be added while they run.
class SlowUploads {
public:
    struct Slot {
        std::string token;
        std::string source;
        std::string prefix;  // of its files' ids
    };

    // Every upload begins before any is paced, so that all bring their rate from the start.
    SlowUploads(quint16 port, std::vector<Slot> senders, qint64 bodyBytes = kSlowUploadBytes)
        : port_(port), bodyBytes_(bodyBytes), slots_(std::move(senders)), uploads_(slots_.size())
    {
        for (std::size_t i = 0; i < slots_.size(); ++i)
            start(slots_[i], uploads_[i]);
        thread_ = std::thread([this] { run(); });
    }
    ~SlowUploads()
    {
        running_ = false;
        thread_.join();
    }
    // Uploads running now, and the answers so far by status.
    int running() const { return open_; }
    // A further sender, which begins at the next tick.
    void add(Slot slot)
    {
        std::lock_guard lock(mutex_);
        arriving_.push_back(std::move(slot));
    }
    // What this client brought each upload, in bytes a second over the time it had bytes to send:
    // below 2,200 B/s it could not keep the pace it claims.
    double broughtPerUpload() const { return uploadSeconds_ > 0 ? static_cast<double>(sent_) / uploadSeconds_ : 0; }
    // The most of its tenth of a second one round over every upload took, in milliseconds: the
    // client's ceiling is about 100 / this times the rate it claims.
    double busiestTickMs() const { return busiestTickMs_; }
    std::map<int, int> answers()
    {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    struct Upload {
        int fd = -1;
        std::string head;  // still to be sent
        qint64 left = 0;
        long files = 0;
    };

    void run()
    {
        hub::lowerThreadPriority();
        std::vector<Upload>& uploads = uploads_;
        const std::string piece(kSlowBytesPerSecond / kTicksPerSecond, 'w');
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            const auto tickStart = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(mutex_);
                for (Slot& slot : arriving_) {
                    slots_.push_back(std::move(slot));
                    uploads.emplace_back();
                }
                arriving_.clear();
            }
            int open = 0;
            int sending = 0;
            for (std::size_t i = 0; i < slots_.size() && running_; ++i) {
                Upload& upload = uploads[i];
                if (upload.fd < 0)
                    start(slots_[i], upload);
                if (upload.fd < 0)
                    continue;
                // The head goes with the upload's first bytes, as a sender's would.
                if (!upload.head.empty() && !sendAll(upload.fd, upload.head.data(), upload.head.size())) {
                    ::close(upload.fd);
                    upload.fd = -1;
                    continue;
                }
                upload.head.clear();
                ++open;
                char buffer[2048];
                const ssize_t got = ::recv(upload.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got >= 0) {
                    // Answered (or closed unanswered, status 0).
                    const int status = got > 0 ? statusOf(std::string(buffer, static_cast<std::size_t>(got))) : 0;
                    ::close(upload.fd);
                    upload.fd = -1;
                    std::lock_guard lock(mutex_);
                    ++answers_[status];
                    continue;
                }
                const auto bytes = static_cast<std::size_t>(std::min<qint64>(upload.left, qint64(piece.size())));
                sending += bytes > 0;
                const ssize_t sent = bytes > 0 ? ::send(upload.fd, piece.data(), bytes, MSG_NOSIGNAL | MSG_DONTWAIT) : 0;
                if (sent > 0) {
                    upload.left -= qint64(sent);
                    sent_ += sent;
                }
            }
            open_ = open;
            uploadSeconds_ = uploadSeconds_ + sending / double(kTicksPerSecond);
            const std::chrono::duration<double, std::milli> tick = std::chrono::steady_clock::now() - tickStart;
            busiestTickMs_ = std::max(busiestTickMs_.load(), tick.count());
            next += std::chrono::milliseconds(1000 / kTicksPerSecond);
            std::this_thread::sleep_until(next);
        }
        for (Upload& upload : uploads)
            if (upload.fd >= 0)
                ::close(upload.fd);
    }
    void start(const Slot& slot, Upload& upload)
    {
        const std::string target = uploadTarget(port_, slot.token, fileId(slot.prefix, upload.files++));
        if (target.empty())
            return;
        upload.fd = connectFrom(port_, slot.source);
        upload.head = putHead(target, bodyBytes_);
        upload.left = bodyBytes_;
    }

    const quint16 port_;
    const qint64 bodyBytes_;
    std::vector<Slot> slots_;      // the thread's once it runs
    std::vector<Upload> uploads_;  // likewise
    std::atomic<bool> running_ = true;
    std::atomic<int> open_ = 0;
    std::atomic<qint64> sent_ = 0;
    std::atomic<double> uploadSeconds_ = 0;
    std::atomic<double> busiestTickMs_ = 0;
    std::mutex mutex_;
    std::vector<Slot> arriving_;
    std::map<int, int> answers_;
    std::thread thread_;
};

// A newcomer account's 5,000-byte upload, tried every 250 ms until it is stored or 60 s pass:
// the seconds it took, and the tries.
std::pair<double, int> newcomerServed(quint16 port, const std::string& name)
{
    const std::string token = signUp(port, "127.0.9.1", name + "@example.com").first;
    const std::string target = uploadTarget(port, token, fileId("9", 1));
    const std::string put = putHead(target, 5000) + std::string(5000, 'n');
    QElapsedTimer waited;
    waited.start();
    int tries = 0;
    for (int status = 0; status != 200 && waited.elapsed() < 60'000;) {
        status = request(port, "127.0.9.2", put).first;
        ++tries;
        if (status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return {waited.elapsed() / 1000.0, tries};
}

// Processor time the process has used, in seconds.
double processorSeconds(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The service's share of one processor over `seconds`, and its peak resident memory, KiB.
std::pair<double, long> serviceCost(qint64 pid, double seconds)
{
    const double before = processorSeconds(pid);
    long peak = residentKiB(pid);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, residentKiB(pid));
    }
    return {100 * (processorSeconds(pid) - before) / (timer.elapsed() / 1000.0), peak};
}

// Writes the least record of each file as the account of `token`, over the database protocol.
bool writeRecords(quint16 port, const std::string& token, const std::string& uid, const std::vector<std::string>& files)
{
    QWebSocket socket;
    int acks = 0;
    bool ready = false;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        ready = ready || text.contains("\"ready\"");
        acks += text.contains("\"ack\"");
    });
    socket.open(QUrl("ws://127.0.0.1:" + QString::number(port) + "/"));
    auto waitFor = [](const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 30'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        return done();
    };
    waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    socket.sendTextMessage(QString::fromStdString(FrameBuilder("auth").text("token", token).text("client", "records").take()));
    if (!waitFor([&] { return ready; }))
        return false;
    std::uint64_t id = 0;
    for (const std::string& file : files)
        socket.sendTextMessage(QString::fromStdString(
            FrameBuilder("write").id(++id).writes("writes", {{DatabasePath::parse("files/" + file), DatabaseValue::object({{"owner", uid}})}}).take()));
    return waitFor([&] { return acks == static_cast<int>(files.size()); });
}

// 64 accounts, each running one slow upload, two accounts to an address.
void sixtyFourAccounts(quint16 port)
{
    const auto accounts = signUps(port, 1, "slow", 64);
    std::vector<SlowUploads::Slot> senders;
    for (std::size_t i = 0; i < accounts.size(); ++i)
        senders.push_back({accounts[i].first, "127.0.2." + std::to_string(i / 2 + 1), "A" + std::to_string(100 + i)});
    SlowUploads slow(port, std::move(senders));
    // Their rates are known to the service by now.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    const auto [seconds, tries] = newcomerServed(port, "newcomer64");
    std::printf("upload places: while 64 accounts each run one upload at 2,200 B/s from 32 addresses (%d running), a "
                "newcomer's 5,000-byte upload served within %.2f s (%d tries; target within 12 s)\n",
                slow.running(), seconds, tries);
}

// One account asks for the addresses of 12 files, writes the least record of each, waits for the
// service's sweep to let go of their holder entries, then PUTs to them all at 2,200 B/s from 6
// addresses, on a service held to 2 processors.
void oneAccountsTrick()
{
    QTemporaryDir data;
    QProcess service;
    const quint16 port = startService(service, data, 2);
    if (port == 0) {
        std::fprintf(stderr, "the 2-processor service did not start\n");
        return;
    }
    const auto [token, uid] = signUp(port, "127.0.0.1", "trick@example.com");
    std::vector<std::string> files;
    std::vector<std::string> targets;
    for (int i = 0; i < 12; ++i) {
        files.push_back(fileId("B", i));
        targets.push_back(uploadTarget(port, token, files.back()));
    }
    if (!writeRecords(port, token, uid, files)) {
        std::fprintf(stderr, "the trick's records could not be written\n");
        return;
    }
    // The sweep runs each minute.
    std::this_thread::sleep_for(std::chrono::seconds(62));
    std::vector<int> sockets;
    int refused = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const int fd = connectFrom(port, "127.0.3." + std::to_string(i / 2 + 1));
        const std::string head = putHead(targets[i], kSlowUploadBytes) + std::string(kSlowBytesPerSecond, 't');
        if (fd >= 0)
            sendAll(fd, head.data(), head.size());
        sockets.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int fd : sockets) {
        char buffer[512];
        if (fd >= 0 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
            ++refused;
    }
    const auto [seconds, tries] = newcomerServed(port, "newcomer-trick");
    std::printf("upload places: one account PUTs to 12 addresses whose holder entries were let go of, on a 2-processor "
                "service: %d refused at once (its own 2 run), a newcomer's 5,000-byte upload served within %.2f s "
                "(%d tries; target within 12 s)\n",
                refused, seconds, tries);
    for (int fd : sockets)
        if (fd >= 0)
            ::close(fd);
    service.terminate();
    service.waitForFinished(10'000);
}

// 128 accounts each running two slow uploads, each account from an address of its own: what the
// service spends on them over 15 s once their rates are known, beside what it spends idle.
void twoHundredFiftySixUploads(quint16 port, qint64 pid)
{
    const auto accounts = signUps(port, 4, "many", 128);
    const auto [idleShare, idleKiB] = serviceCost(pid, 10);
    std::vector<SlowUploads::Slot> senders;
    for (std::size_t i = 0; i < 2 * accounts.size(); ++i)
        senders.push_back({accounts[i / 2].first, "127.0.5." + std::to_string(i / 2 + 1), "C" + std::to_string(1000 + i)});
    SlowUploads slow(port, std::move(senders));
    std::this_thread::sleep_for(std::chrono::seconds(12));
    const int runningBefore = slow.running();
    const auto [share, peakKiB] = serviceCost(pid, 15);
    const auto answers = slow.answers();
    std::string answered;
    for (const auto& [status, count] : answers)
        answered += " " + std::to_string(count) + " x " + std::to_string(status) + ";";
    std::printf("upload places: idle service: %.2f %% of one processor, resident %.1f MB\n", idleShare, idleKiB / 1024.0);
    std::printf("upload places: 256 uploads at 2,200 B/s (128 accounts, 128 addresses; %d then %d running; answered "
                "so far:%s): service %.2f %% of one processor (target <= 5 %%), resident peak %.1f MB, %.1f MB above "
                "idle (target <= 64 MB)\n",
                runningBefore, slow.running(), answered.empty() ? " none;" : answered.c_str(), share, peakKiB / 1024.0,
                (peakKiB - idleKiB) / 1024.0);
}

// One upload of `bytes` at `perSecond` from `source`, paced in tenths of a second, with a pause
// of `pauseSeconds` after `pauseAfter` seconds; tried again 5 s after a 503, as the program
// does, until stored, refused otherwise or `giveUpSeconds` pass. Answers the last status, the
// tries that gave their place up to another upload and those refused a place, the seconds it
// took, and what this client brought while it had bytes to send (bytes a second): below
// `perSecond` it could not keep the pace it claims.
struct Paced {
    int status = 0;
    int displaced = 0;
    int refused = 0;
    double seconds = 0;
    double brought = 0;
};
Paced pacedUpload(quint16 port, const std::string& token, const std::string& file, const std::string& source, qint64 bytes,
                  qint64 perSecond, double pauseAfter = 0, double pauseSeconds = 0, double giveUpSeconds = 300)
{
    Paced result;
    QElapsedTimer took;
    took.start();
    qint64 sent = 0;
    qint64 sendingMs = 0;
    const std::string piece(static_cast<std::size_t>(perSecond / kTicksPerSecond), 'L');
    while (took.elapsed() < giveUpSeconds * 1000) {
        const std::string target = uploadTarget(port, token, file);
        const int fd = connectFrom(port, source);
        const std::string head = putHead(target, bytes);
        if (fd < 0 || target.empty() || !sendAll(fd, head.data(), head.size())) {
            if (fd >= 0)
                ::close(fd);
            result.status = 0;
            break;
        }
        QElapsedTimer sending;
        sending.start();
        auto next = std::chrono::steady_clock::now();
        bool paused = false;
        qint64 pausedMs = 0;
        for (qint64 left = bytes; left > 0;) {
            if (!paused && pauseSeconds > 0 && sending.elapsed() >= pauseAfter * 1000) {
                paused = true;
                pausedMs = static_cast<qint64>(pauseSeconds * 1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(pausedMs));
                next = std::chrono::steady_clock::now();
            }
            // An answer before the body is whole ends the sending, as it would a real sender's.
            char peek;
            if (::recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) >= 0)
                break;
            const auto size = static_cast<std::size_t>(std::min<qint64>(left, qint64(piece.size())));
            if (!sendAll(fd, piece.data(), size))
                break;
            left -= qint64(size);
            sent += qint64(size);
            next += std::chrono::milliseconds(1000 / kTicksPerSecond);
            std::this_thread::sleep_until(next);
        }
        sendingMs += sending.elapsed() - pausedMs;
        const std::string answer = readToEnd(fd);
        result.status = statusOf(answer);
        if (result.status != 503)
            break;
        ++(answer.find("came slowest") != std::string::npos ? result.displaced : result.refused);
        std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    result.seconds = took.elapsed() / 1000.0;
    result.brought = sendingMs > 0 ? static_cast<double>(sent) * 1000 / static_cast<double>(sendingMs) : 0;
    return result;
}

// Under a 1,024-descriptor limit (240 places): 240 accounts each run one upload of 60,000 bytes at
// 2,200 B/s, starting another once answered, and one more account arrives every 3 s and does the
// same, while honest uploads come at 30, 50 and 100 KB/s (each 2 minutes of its rate, within the
// time its size may take) and a 120 MB one at 3 MB/s (whole in 40 s), each of an account of its
// own and tried again 5 s after a 503: whether each is stored and how often it gave its place
// up or was refused one, what this client brought each (its ceiling beside its claim), and what
// the service spent, beside its idle figure.
void honestLinesAmongTrickles()
{
    QTemporaryDir data;
    QProcess service;
    const quint16 port = startService(service, data, 0, 1024);
    if (port == 0) {
        std::fprintf(stderr, "the 1,024-descriptor service did not start\n");
        return;
    }
    constexpr qint64 kTrickleBytes = 60'000;
    constexpr int kHonestSeconds = 120;
    const auto accounts = signUps(port, 10, "trickle", 240);
    const auto newcomers = signUps(port, 11, "arriving", 60);
    struct Line {
        qint64 perSecond;
        qint64 bytes;
        std::pair<std::string, std::string> account;
        Paced result;
    };
    std::vector<Line> lines;
    for (qint64 perSecond : {30'000, 50'000, 100'000})
        lines.push_back({perSecond, perSecond * kHonestSeconds, {}, {}});
    lines.push_back({3'000'000, 120'000'000, {}, {}});
    for (std::size_t i = 0; i < lines.size(); ++i)
        lines[i].account = signUp(port, "127.0.12.1", "line" + std::to_string(i) + "@example.com");
    const auto [idleShare, idleKiB] = serviceCost(service.processId(), 5);
    std::vector<SlowUploads::Slot> senders;
    for (std::size_t i = 0; i < accounts.size(); ++i)
        senders.push_back({accounts[i].first, "127.0.13." + std::to_string(i / 2 + 1), "E" + std::to_string(100 + i)});
    SlowUploads slow(port, std::move(senders), kTrickleBytes);
    std::this_thread::sleep_for(std::chrono::seconds(12));
    std::atomic<bool> arriving = true;
    std::thread arrivals([&] {
        hub::lowerThreadPriority();
        for (std::size_t i = 0; i < newcomers.size() && arriving; ++i) {
            slow.add({newcomers[i].first, "127.0.14." + std::to_string(i / 2 + 1), "F" + std::to_string(100 + i)});
            for (int tenth = 0; tenth < 30 && arriving; ++tenth)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    double share = 0;
    std::thread cost([&] { share = serviceCost(service.processId(), 30).first; });
    std::vector<std::thread> uploads;
    for (std::size_t i = 0; i < lines.size(); ++i)
        uploads.emplace_back([&, i] {
            Line& line = lines[i];
            line.result = pacedUpload(port, line.account.first, fileId("ACE", long(i)), "127.0.12." + std::to_string(i + 2),
                                      line.bytes, line.perSecond, 0, 0, 3 * kHonestSeconds);
        });
    for (auto& upload : uploads)
        upload.join();
    cost.join();
    arriving = false;
    arrivals.join();
    std::string answered;
    for (const auto& [status, count] : slow.answers())
        answered += " " + std::to_string(count) + " x " + std::to_string(status) + ";";
    std::printf("upload places: under a 1,024-descriptor limit (240 places), 240 accounts' 60,000-byte uploads at 2,200 "
                "B/s, each sent again at once after any answer, one more such account every 3 s (%d connections open "
                "at the end; this client brought each %.0f B/s, its busiest round over them taking %.1f ms of its "
                "100; answered:%s); service %.2f %% of one processor over the first 30 s (idle: %.2f %%)\n",
                slow.running(), slow.broughtPerUpload(), slow.busiestTickMs(), answered.c_str(), share, idleShare);
    for (const Line& line : lines)
        std::printf("upload places:   an honest %.1f MB upload at %lld B/s (this client brought %.0f B/s): answered %d "
                    "after %.1f s, displaced %d times, refused a place %d times (target 200, never displaced)\n",
                    line.bytes / 1e6, static_cast<long long>(line.perSecond), line.result.brought, line.result.status,
                    line.result.seconds, line.result.displaced, line.result.refused);
    service.terminate();
    service.waitForFinished(10'000);
}

// A 60 MB upload at 2 MB/s that pauses 15 s after 5 s, as a line dropping out does: stored, or
// ended as too slow.
void pausedUpload(quint16 port)
{
    const auto account = signUp(port, "127.0.15.1", "paused@example.com");
    const Paced result = pacedUpload(port, account.first, fileId("ABC", 1), "127.0.15.2", 60'000'000, 2'000'000, 5, 15, 120);
    std::printf("upload places: a 60 MB upload at 2 MB/s pausing 15 s after 5 s answered %d after %.1f s (target 200)\n",
                result.status, result.seconds);
}

// 20 accounts each upload 50 MB at once, as fast as the loopback takes it, from 20 addresses.
void honestUploads(quint16 port)
{
    const auto accounts = signUps(port, 6, "honest", 20);
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < accounts.size(); ++i)
        targets.push_back(uploadTarget(port, accounts[i].first, fileId("D", long(i))));
    std::map<int, int> statuses;
    std::mutex mutex;
    std::vector<std::thread> uploads;
    QElapsedTimer took;
    took.start();
    for (std::size_t i = 0; i < targets.size(); ++i)
        uploads.emplace_back([&, i] {
            hub::lowerThreadPriority();
            const int fd = connectFrom(port, "127.0.7." + std::to_string(i + 1));
            const std::string head = putHead(targets[i], kHonestUploadBytes);
            const std::string chunk(1 << 20, 'h');
            bool sent = fd >= 0 && sendAll(fd, head.data(), head.size());
            for (qint64 left = kHonestUploadBytes; sent && left > 0; left -= qint64(chunk.size()))
                sent = sendAll(fd, chunk.data(), static_cast<std::size_t>(std::min<qint64>(left, qint64(chunk.size()))));
            const int status = fd >= 0 ? statusOf(readToEnd(fd)) : 0;
            std::lock_guard lock(mutex);
            ++statuses[status];
        });
    for (auto& upload : uploads)
        upload.join();
    std::printf("upload places: 20 accounts' 50 MB uploads at full speed: %d of 20 answered 200, %d displaced (503), "
                "in %.1f s (target all 200, none displaced)\n",
                statuses[200], statuses[503], took.elapsed() / 1000.0);
}

}  // namespace

void uploadPlacesUnderLoad()
{
    QTemporaryDir data;
    QProcess service;
    const quint16 port = startService(service, data);
    if (port == 0) {
        std::fprintf(stderr, "the service did not start\n");
        return;
    }
    twoHundredFiftySixUploads(port, service.processId());
    sixtyFourAccounts(port);
    honestUploads(port);
    pausedUpload(port);
    service.terminate();
    service.waitForFinished(10'000);
    oneAccountsTrick();
    honestLinesAmongTrickles();
}

}  // namespace qv::bench
