#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

/// One running instance per user: the first launch holds a lock in the user's runtime
/// folder and listens on a local socket beside it; a later launch hands its paths to that
/// instance and ends. The socket lives in $XDG_RUNTIME_DIR (private to the user) and the
/// server also checks that every peer runs as the same user.
///
/// The wire format, one connection per launch: the line "velmor-select open 1\n", then
/// each absolute path (file-system bytes) followed by a NUL byte, then one more NUL byte;
/// the server answers "ok\n" once it has taken the paths.
class KWSingleInstance {
public:
    enum class Role {
        primary,     ///< This process is the running instance: it listens (KWInstanceServer).
        forwarded,   ///< The paths went to the running instance; this process should end.
        standalone,  ///< No runtime folder, or the running instance did not answer: run alone.
    };

    /// Claims the instance for the runtime folder `runtimeDir` or forwards `paths` (made
    /// absolute against the current folder) to its holder. Plain POSIX: call it before the
    /// QApplication exists. An empty `runtimeDir` gives standalone.
    static std::unique_ptr<KWSingleInstance> claim(const std::string& runtimeDir,
                                                   const std::vector<std::string>& paths);

    ~KWSingleInstance();
    KWSingleInstance(const KWSingleInstance&) = delete;
    KWSingleInstance& operator=(const KWSingleInstance&) = delete;

    Role role() const { return role_; }
    /// The socket the primary listens on.
    const std::string& socketPath() const { return socketPath_; }

    /// Sends `paths` to the instance listening on `socketPath` and waits up to `timeoutMs`
    /// for its answer. Answers whether it took them.
    static bool forward(const std::string& socketPath, const std::vector<std::string>& paths,
                        int timeoutMs = 5000);

    /// Whether a command-line item is a URL a desktop entry handed over ("scheme://..."):
    /// such items travel as they are and are never paths to open.
    static bool isHandedURL(const std::string& item);

    /// The lock and socket names inside the runtime folder.
    static std::string lockPathIn(const std::string& runtimeDir);
    static std::string socketPathIn(const std::string& runtimeDir);

private:
    KWSingleInstance(Role role, int lockFd, std::string socketPath);

    Role role_;
    int lockFd_;  // held by the primary for the life of the process
    std::string socketPath_;
};

/// The primary instance's listener. Main thread only; needs a QCoreApplication.
class KWInstanceServer final : public QObject {
    Q_OBJECT
public:
    explicit KWInstanceServer(QObject* parent = nullptr);
    ~KWInstanceServer() override;

    /// Listens on `socketPath`, replacing a socket file left by an instance that ended
    /// (the caller holds the instance lock, so no live instance uses it). Answers whether
    /// listening started.
    bool listen(const std::string& socketPath);

    /// The largest request accepted, in bytes; larger ones are dropped unanswered.
    static constexpr qint64 maximumRequestBytes = 4 * 1024 * 1024;

signals:
    /// A later launch asked to open `paths` (absolute; empty when it named none, which asks
    /// to bring the window forward).
    void openRequested(const QStringList& paths);
    /// A later launch handed over a URL ("scheme://..."), as a desktop entry of a URL
    /// scheme does; it reaches the running instance as it is.
    void urlRequested(const QString& url);

private:
    void accept();

    QLocalServer* server_;
};
