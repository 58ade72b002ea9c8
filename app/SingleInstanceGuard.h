#pragma once

#include <QFileSystemWatcher>
#include <QLocalServer>
#include <QList>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace kestrune {

// The wake-up message a second copy sends, and the wParam it carries.
inline constexpr const char* kWakeUpMessageName = "KestruneWinMessage";
inline constexpr quint32 kWakeUpWParam = 0x301;

// Makes sure one copy of the program runs per user. The lock "ORV_Display" is
// taken atomically and released by the operating system when its holder dies;
// the local socket "KestruneWinMessage" only carries the wake-up message from a
// later copy to the running one. Both live in the user's runtime directory.
class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    // At most this many peers are connected at once; the one connected longest makes room.
    static constexpr int kMaxPeers = 8;
    // Wake-ups closer together than this are merged into one.
    static constexpr int kWakeUpMergeMs = 250;

    // `directory` defaults to the user's runtime directory (see privateRuntimeDirectory).
    // An empty directory, or one that cannot be had, means no single instance at all.
    explicit SingleInstanceGuard(QString directory = QString());

    // The folder for the lock and the socket: the runtime directory the toolkit names
    // (XDG_RUNTIME_DIR) when it names one, else a folder of the user's own under
    // `fallbackBase` (created with mode 0700, refused when someone else owns it, when
    // others may enter it, or when it is a link). Empty when there is none: never "/".
    static QString privateRuntimeDirectory(const QString& toolkitAnswer, const QString& fallbackBase);
    ~SingleInstanceGuard() override;

    // True when this copy holds the lock.
    bool isFirstInstance() const { return locked_; }
    // True when another copy holds it. A lock that could not be taken for any other
    // reason (an unwritable runtime directory) is no sign of another copy.
    bool anotherCopyRuns() const { return !locked_ && lockError_ == QLockFile::LockFailedError; }
    // Why the lock could not be taken, in words.
    QString lockProblem() const;

    // First copy: listen for wake-up messages. Needs a Qt application object.
    bool listen();
    // Why listen() failed, when it failed on the socket itself.
    QString listenError() const { return server_.errorString(); }

    // Second copy: deliver the wake-up message to the running copy. Retries for
    // a short, bounded time, because a copy started at the same moment may hold
    // the lock before it listens. Returns whether the message was delivered.
    bool postWakeUp(quint32 wParam = kWakeUpWParam, quint32 lParam = 0, int timeoutMs = 3000);

    // How long a connected peer may stay before it is dropped (5 s unless changed).
    void setPeerTimeout(int milliseconds) { peerTimeoutMs_ = milliseconds; }
    int connectedPeers() const { return int(peers_.size()); }

    QString lockPath() const;
    QString socketPath() const;

signals:
    void wakeUpReceived(quint32 wParam, quint32 lParam);

private:
    bool startListening();
    void acceptPeers();
    void readMessage(class QLocalSocket* socket);
    void deliverWakeUp(quint32 wParam, quint32 lParam);
    // Listens again when the server has closed or its socket file is gone.
    void keepListening();

    QString directory_;
    std::unique_ptr<QLockFile> lock_;
    bool locked_ = false;
    QLockFile::LockError lockError_ = QLockFile::NoError;
    int peerTimeoutMs_ = 5000;
    QList<class QLocalSocket*> peers_;  // oldest first
    QLocalServer server_;
    std::unique_ptr<QFileSystemWatcher> watcher_;  // made by listen()
    QTimer mergeTimer_;
    bool wakeUpPending_ = false;
    quint32 pendingW_ = 0;
    quint32 pendingL_ = 0;
};

} // namespace kestrune
