#include "app/SingleInstanceGuard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace kestrune {

namespace {
constexpr qint64 kMaxMessageBytes = 256;
}

SingleInstanceGuard::SingleInstanceGuard(QString directory) : directory_(std::move(directory)) {
    if (directory_.isEmpty()) directory_ = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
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
    case QLockFile::PermissionError: return QStringLiteral("the directory cannot be written");
    case QLockFile::UnknownError: break;
    }
    return QStringLiteral("the lock file cannot be made");
}

SingleInstanceGuard::~SingleInstanceGuard() {
    server_.close();
    if (locked_) lock_->unlock();
}

QString SingleInstanceGuard::lockPath() const {
    return directory_ + QStringLiteral("/ORV_Display.lock");
}

QString SingleInstanceGuard::socketPath() const {
    return directory_ + QLatin1Char('/') + QLatin1String(kWakeUpMessageName);
}

bool SingleInstanceGuard::listen() {
    if (!locked_) return false;
    // Holding the lock proves that a socket left behind is stale.
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketPath())) return false;
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
            // A copy of ours writes its one line at once; a peer that lingers is dropped.
            QTimer::singleShot(peerTimeoutMs_, socket, [socket] { socket->abort(); });
            readMessage(socket);
        }
    });
    return true;
}

void SingleInstanceGuard::readMessage(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        const QByteArray raw = socket->readLine(kMaxMessageBytes + 1);
        if (!raw.endsWith('\n')) {
            // Longer than any message of ours. Reading on would treat the rest of the
            // line as a fresh message, so the peer is dropped instead.
            socket->abort();
            return;
        }
        const QByteArray line = raw.trimmed();
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts[0] == kWakeUpMessageName) {
            bool okW = false;
            bool okL = false;
            const quint32 wParam = parts[1].toUInt(&okW, 0);
            const quint32 lParam = parts[2].toUInt(&okL, 0);
            if (okW && okL) emit wakeUpReceived(wParam, lParam);
        }
    }
    // A peer that sends an endless line without a break is not a second copy of ours.
    if (socket->bytesAvailable() > kMaxMessageBytes) socket->abort();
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
