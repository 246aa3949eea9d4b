/*
 * Lets at most one process per runtime folder be the primary and passes the paths of later
 * launches to it. claim() tries a file lock: the winner keeps the descriptor open for the object's
 * life, while a loser sends its paths with forward(), retrying for about five seconds before it
 * runs standalone. A request is the header, then items each ended by a zero byte, then an empty
 * item. KWInstanceServer answers it and emits the paths and URLs as signals.
 */
#include "platform/kit/KWSingleInstance.h"

#include "platform/foundation/files.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace {

constexpr char kHeader[] = "velmor-select open 1\n";
constexpr char kAnswer[] = "ok\n";

// A URL a desktop entry hands over ("scheme://..."), which travels as it is.
bool is_url(const std::string& item) {
    const std::size_t colon = item.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = item[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return std::isalpha(static_cast<unsigned char>(item[0])) != 0;
}

// Relative paths are resolved here, in the sender, because the primary may have another working
// directory: "b.jpg" in /home/u becomes "/home/u/b.jpg". If the directory cannot be read, the path
// stays as it was.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    if (is_url(path)) return path;
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return path;
    std::string result = buffer;
    if (result.empty() || result.back() != '/') result += '/';
    return result + path;
}

// Never waits. The kernel frees the lock when the descriptor is closed or its process ends, so a
// crash leaves none behind.
bool try_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace

bool KWSingleInstance::isHandedURL(const std::string& item) { return is_url(item); }

std::string KWSingleInstance::lockPathIn(const std::string& runtimeDir) {
    return runtimeDir + "/velmor-select.lock";
}

std::string KWSingleInstance::socketPathIn(const std::string& runtimeDir) {
    return runtimeDir + "/velmor-select.socket";
}

KWSingleInstance::KWSingleInstance(Role role, int lockFd, std::string socketPath)
    : role_(role), lockFd_(lockFd), socketPath_(std::move(socketPath)) {}

KWSingleInstance::~KWSingleInstance() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::unique_ptr<KWSingleInstance> KWSingleInstance::claim(const std::string& runtimeDir,
                                                          const std::vector<std::string>& paths) {
    auto standalone = [] {
        return std::unique_ptr<KWSingleInstance>(new KWSingleInstance(Role::standalone, -1, {}));
    };
    if (runtimeDir.empty() || runtimeDir[0] != '/') return standalone();
    const std::string socketPath = socketPathIn(runtimeDir);
    // sun_path must also hold the ending zero: with its 108 bytes on Linux, a path of 107 fits and
    // one of 108 does not.
    if (socketPath.size() >= sizeof(sockaddr_un{}.sun_path)) return standalone();

    // O_CLOEXEC keeps programs started from here from inheriting the descriptor, which would keep
    // the lock held after this process ends.
    const int fd = ::open(lockPathIn(runtimeDir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0) return standalone();
    if (try_lock(fd)) {
        return std::unique_ptr<KWSingleInstance>(new KWSingleInstance(Role::primary, fd, socketPath));
    }

    std::vector<std::string> absolutePaths;
    absolutePaths.reserve(paths.size());
    for (const std::string& path : paths) absolutePaths.push_back(absolute(path));

    // The holder may still be starting (lock taken, not yet listening), or may have just
    // ended: retry for a few seconds, taking the lock over when it comes free.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (forward(socketPath, absolutePaths)) {
            ::close(fd);
            return std::unique_ptr<KWSingleInstance>(new KWSingleInstance(Role::forwarded, -1, {}));
        }
        if (try_lock(fd)) {
            return std::unique_ptr<KWSingleInstance>(new KWSingleInstance(Role::primary, fd, socketPath));
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    return standalone();
}

bool KWSingleInstance::forward(const std::string& socketPath, const std::vector<std::string>& paths,
                               int timeoutMs) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    kw::files::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return false;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    std::string request = kHeader;
    for (const std::string& path : paths) {
        // Either would break the framing: an empty item reads as the end, and an inner zero splits
        // the path. "/a" and "/b" go out after the header as "/a", 0, "/b", 0, 0.
        if (path.empty() || path.find('\0') != std::string::npos) continue;
        request += path;
        request.push_back('\0');
    }
    // An empty item ends the request (paths are never empty).
    request.push_back('\0');
    if (!kw::files::write_all(socket.get(), request.data(), request.size())) return false;

    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (answer.size() < sizeof kAnswer - 1) {
        // The limit covers the whole answer, so the wait shrinks with each round, including one
        // interrupted by a signal.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd descriptor{socket.get(), POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[16];
        const long n = kw::files::read_retrying(socket.get(), buffer, sizeof buffer);
        if (n <= 0) return false;
        answer.append(buffer, std::size_t(n));
    }
    return answer.compare(0, sizeof kAnswer - 1, kAnswer) == 0;
}

KWInstanceServer::KWInstanceServer(QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
    connect(server_, &QLocalServer::newConnection, this, &KWInstanceServer::accept);
}

KWInstanceServer::~KWInstanceServer() = default;

bool KWInstanceServer::listen(const std::string& socketPath) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(socketPath));
    // A socket file left by a process that ended would make listen() fail. Removing it would also
    // cut off a live server, so the lock must be held first.
    QLocalServer::removeServer(name);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    return server_->listen(name);
}

void KWInstanceServer::accept() {
    // One newConnection can stand for several waiting clients, so the queue is emptied.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Only the same user may hand us paths, whatever the folder's permissions say.
        ucred peer{};
        socklen_t length = sizeof peer;
        const int fd = int(socket->socketDescriptor());
        if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != ::getuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        struct Request {
            QByteArray data;
            bool done = false;
        };
        auto request = std::make_shared<Request>();
        // Called by the disconnect, the timer and a bad request. done is set before abort(), which
        // can emit disconnected and enter here again.
        auto drop = [socket, request] {
            if (request->done) return;
            request->done = true;
            socket->abort();
            socket->deleteLater();
        };
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, request, drop] {
            if (request->done) return;
            request->data.append(socket->readAll());
            const QByteArray header(kHeader);
            // Data can arrive in pieces, so just the bytes present are compared: after 5 bytes,
            // the first 5 of the header. A wrong start is dropped at once.
            const qsizetype known = std::min(request->data.size(), header.size());
            if (request->data.size() > maximumRequestBytes ||
                request->data.left(known) != header.left(known)) {
                drop();
                return;
            }
            if (request->data.size() <= header.size()) return;
            // Complete once an empty item ends it: right after the header, or after a path.
            const QByteArray body = request->data.mid(header.size());
            // A body of one zero is a request without items; "/a", 0 waits for more; "/a", 0, 0 is
            // complete.
            if (!body.startsWith('\0') && !body.contains(QByteArray("\0\0", 2))) return;
            // Set before disconnecting, so that drop does nothing when disconnected arrives and
            // abort() does not cut off the answer.
            request->done = true;
            QStringList paths;
            QStringList urls;
            for (const QByteArray& part : body.split('\0')) {
                if (part.isEmpty()) break;
                if (part.startsWith('/')) paths.push_back(QFile::decodeName(part));
                else if (is_url(part.toStdString())) urls.push_back(QString::fromUtf8(part));
            }
            // Answered before the signals are emitted, as their slots may take longer than the
            // sender waits.
            socket->write(kAnswer);
            socket->flush();
            socket->disconnectFromServer();
            socket->deleteLater();
            for (const QString& url : urls) emit urlRequested(url);
            // A launch with no items still emits an empty list; one with URLs alone emits none
            // here.
            if (urls.isEmpty() || !paths.isEmpty()) emit openRequested(paths);
        });
        connect(socket, &QLocalSocket::disconnected, this, drop);
        // A peer that never finishes its request is dropped.
        QTimer::singleShot(10000, socket, drop);
    }
}
