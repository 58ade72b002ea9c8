#include "app/SingleInstanceGuard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {
constexpr qint64 kMaxMessageBytes = 256;
}

QString SingleInstanceGuard::privateRuntimeDirectory(const QString& toolkitAnswer, const QString& fallbackBase) {
    if (!toolkitAnswer.isEmpty()) return toolkitAnswer;
    if (fallbackBase.isEmpty()) return {};
    const QString folder = fallbackBase + QStringLiteral("/kestrune-") + QString::number(::geteuid());
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return {};
    // lstat: a link planted in a shared folder must not lead the lock elsewhere.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        return {};
    }
    return folder;
}

SingleInstanceGuard::SingleInstanceGuard(QString directory) : directory_(std::move(directory)) {
    mergeTimer_.setSingleShot(true);
    mergeTimer_.setInterval(kWakeUpMergeMs);
    connect(&mergeTimer_, &QTimer::timeout, this, [this] {
        if (!wakeUpPending_) return;
        wakeUpPending_ = false;
        deliverWakeUp(pendingW_, pendingL_);
    });
    if (directory_.isEmpty()) {
        directory_ = privateRuntimeDirectory(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                                             QDir::tempPath());
    }
    if (directory_.isEmpty()) {
        // No folder of the user's own: no lock and no socket rather than ones that
        // every other user of the machine would share.
        lockError_ = QLockFile::PermissionError;
        return;
    }
    QDir().mkpath(directory_);
    lock_ = std::make_unique<QLockFile>(lockPath());
    // The lock is held for as long as the first copy runs: never treat it as stale by age,
    // only when its holder is gone.
    lock_->setStaleLockTime(0);
    locked_ = lock_->tryLock(0);
    lockError_ = lock_->error();
}

QString SingleInstanceGuard::lockProblem() const {
    switch (lockError_) {
    case QLockFile::NoError: return QStringLiteral("no problem");
    case QLockFile::LockFailedError: return QStringLiteral("another copy holds it");
    case QLockFile::PermissionError:
        return directory_.isEmpty() ? QStringLiteral("the user has no private runtime folder")
                                    : QStringLiteral("the directory cannot be written");
    case QLockFile::UnknownError: break;
    }
    return QStringLiteral("the lock file cannot be made");
}

SingleInstanceGuard::~SingleInstanceGuard() {
    server_.close();
    if (locked_ && lock_) lock_->unlock();
}

QString SingleInstanceGuard::lockPath() const {
    return directory_ + QStringLiteral("/ORV_Display.lock");
}

QString SingleInstanceGuard::socketPath() const {
    return directory_ + QLatin1Char('/') + QLatin1String(kWakeUpMessageName);
}

bool SingleInstanceGuard::listen() {
    if (!locked_) return false;
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstanceGuard::acceptPeers, Qt::UniqueConnection);
    if (!startListening()) return false;
    // The server closes itself, and removes its socket file, when accepting fails
    // (no descriptors left, say); something else may delete the file too. Either
    // shows as a change of the folder, and nothing needs to wake up in between.
    if (!watcher_) {
        watcher_ = std::make_unique<QFileSystemWatcher>(QStringList{directory_});
        connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, this, &SingleInstanceGuard::keepListening);
    }
    return true;
}

bool SingleInstanceGuard::startListening() {
    // Holding the lock proves that a socket left behind is stale.
    server_.close();
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(socketPath());
}

void SingleInstanceGuard::keepListening() {
    if (server_.isListening() && QFileInfo::exists(socketPath())) return;
    if (!startListening()) {
        std::fprintf(stderr, "kestrune: cannot receive %s at %s again: %s\n", kWakeUpMessageName,
                     qPrintable(socketPath()), qPrintable(server_.errorString()));
    }
}

void SingleInstanceGuard::acceptPeers() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (peers_.size() >= kMaxPeers) {
            // A copy of ours connects, writes one line and leaves; peers that stay are not
            // copies of ours. The one that has stayed longest makes room, so silent peers
            // neither use up descriptors nor keep a real copy out.
            QLocalSocket* oldest = peers_.takeFirst();
            oldest->abort();
            oldest->deleteLater();
        }
        peers_.append(socket);
        connect(socket, &QObject::destroyed, this, [this, socket] { peers_.removeOne(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        // A copy of ours writes its one line at once; a peer that lingers is dropped.
        QTimer::singleShot(peerTimeoutMs_, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        readMessage(socket);
    }
    keepListening();
}

void SingleInstanceGuard::readMessage(QLocalSocket* socket) {
    if (socket->state() != QLocalSocket::ConnectedState && socket->bytesAvailable() == 0) return;
    if (!socket->canReadLine()) {
        // A peer that sends an endless line without a break is not a second copy of ours.
        if (socket->bytesAvailable() > kMaxMessageBytes) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    // One message per connection: whatever the peer sends after it is not read.
    const QByteArray raw = socket->readLine(kMaxMessageBytes + 1);
    socket->abort();
    socket->deleteLater();
    if (!raw.endsWith('\n')) return;  // longer than any message of ours
    const QList<QByteArray> parts = raw.trimmed().split(' ');
    if (parts.size() != 3 || parts[0] != kWakeUpMessageName) return;
    bool okW = false;
    bool okL = false;
    const quint32 wParam = parts[1].toUInt(&okW, 0);
    const quint32 lParam = parts[2].toUInt(&okL, 0);
    if (okW && okL) deliverWakeUp(wParam, lParam);
}

void SingleInstanceGuard::deliverWakeUp(quint32 wParam, quint32 lParam) {
    // Many wake-ups in a burst mean the same as one: the first goes out at once, the
    // rest of the burst as one more when it has passed.
    if (mergeTimer_.isActive()) {
        wakeUpPending_ = true;
        pendingW_ = wParam;
        pendingL_ = lParam;
        return;
    }
    mergeTimer_.start();
    emit wakeUpReceived(wParam, lParam);
}

bool SingleInstanceGuard::postWakeUp(quint32 wParam, quint32 lParam, int timeoutMs) {
    const QByteArray message = QByteArray(kWakeUpMessageName) + ' ' + QByteArray::number(wParam, 16).prepend("0x") +
                               ' ' + QByteArray::number(lParam) + '\n';
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            socket.write(message);
            const bool written = socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
            socket.disconnectFromServer();
            return written;
        }
        QThread::msleep(50);
    }
    return false;
}

} // namespace kestrune
