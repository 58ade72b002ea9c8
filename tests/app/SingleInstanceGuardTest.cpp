#include "app/SingleInstanceGuard.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>

#include <barrier>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kestrune;

namespace {

class SingleInstanceGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.emplace();
        // Unix socket paths end at 107 bytes; the cases below add up to 40 to the folder.
        if (dir_->path().size() > 60) dir_.emplace(QStringLiteral("/tmp/kestrune-guard-XXXXXX"));
        ASSERT_TRUE(dir_->isValid());
    }
    QString dir() const { return dir_->path(); }

    // A socket file that nobody listens on, as a killed first copy leaves behind.
    void leaveStaleSocket(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(static_cast<std::size_t>(name.size()), sizeof(address.sun_path));
        std::copy(name.begin(), name.end(), address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::close(fd);
        ASSERT_EQ(bound, 0);
        ASSERT_TRUE(QFile::exists(path));
    }

    std::optional<QTemporaryDir> dir_;
};

// Sends raw bytes over a connection of its own, as some other local program might.
void sendRaw(const QString& socketPath, const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    ASSERT_TRUE(socket.waitForConnected(2000)) << socket.errorString().toStdString();
    socket.write(bytes);
    // The server may drop an oversized writer before everything is out; that is fine.
    (void)socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
}

} // namespace

TEST_F(SingleInstanceGuardTest, OnlyTheFirstOfTwoGuardsHoldsTheLockAndListens) {
    SingleInstanceGuard first(dir());
    SingleInstanceGuard second(dir());
    EXPECT_TRUE(first.isFirstInstance());
    EXPECT_FALSE(second.isFirstInstance());
    ASSERT_TRUE(first.listen());
    // A later copy must never take the socket over from the running one.
    EXPECT_FALSE(second.listen());

    QSignalSpy spy(&first, &SingleInstanceGuard::wakeUpReceived);
    SingleInstanceGuard third(dir());
    ASSERT_TRUE(third.postWakeUp());
    ASSERT_TRUE(spy.wait(5000));
}

TEST_F(SingleInstanceGuardTest, GuardsCreatedAtTheSameMomentElectExactlyOne) {
    constexpr int kGuards = 4;
    for (int round = 0; round < 25; ++round) {
        const QString roundDir = dir() + QStringLiteral("/round") + QString::number(round);
        std::vector<int> first(kGuards, 0);
        std::barrier start(kGuards);
        std::barrier checked(kGuards);
        std::vector<std::thread> threads;
        for (int i = 0; i < kGuards; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                SingleInstanceGuard guard(roundDir);
                first[i] = guard.isFirstInstance() ? 1 : 0;
                // Every guard must still exist while the others decide.
                checked.arrive_and_wait();
            });
        }
        for (auto& t : threads) t.join();
        int winners = 0;
        for (int f : first) winners += f;
        ASSERT_EQ(winners, 1) << "round " << round;
    }
}

TEST_F(SingleInstanceGuardTest, WakeUpMessageCarriesWParam0x301AndLParam0) {
    SingleInstanceGuard first(dir());
    ASSERT_TRUE(first.listen());
    QSignalSpy spy(&first, &SingleInstanceGuard::wakeUpReceived);

    SingleInstanceGuard second(dir());
    ASSERT_FALSE(second.isFirstInstance());
    ASSERT_TRUE(second.postWakeUp());
    ASSERT_TRUE(spy.wait(5000));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<quint32>(), 0x301u);
    EXPECT_EQ(spy.at(0).at(1).value<quint32>(), 0u);
}

TEST_F(SingleInstanceGuardTest, MalformedAndOversizedMessagesAreIgnored) {
    SingleInstanceGuard first(dir());
    ASSERT_TRUE(first.listen());
    QSignalSpy spy(&first, &SingleInstanceGuard::wakeUpReceived);

    const QByteArray valid("KestruneWinMessage 0x301 0\n");
    QList<QByteArray> malformed = {
        "garbage\n",
        "KestruneWinMessage\n",
        "KestruneWinMessage 0x301\n",
        "KestruneWinMessage 0x301 0 extra\n",
        "KestruneWinMessage zz 0\n",
        "KestruneWinMessage 0x301 -1\n",
        "KestruneWinMessage 0x1ffffffff 0\n",
        "OtherMessage 0x301 0\n",
        QByteArray("\0\xff\x01\n", 4),
        // A line that never ends.
        QByteArray(64 * 1024, 'B'),
    };
    // Overlong lines whose tail looks like a real message, padded so that the tail
    // starts right after a typical read limit.
    for (int padding : {255, 256, 300, 511, 1023, 4095}) malformed.append(QByteArray(padding, 'A') + valid);
    for (const QByteArray& bytes : malformed) sendRaw(first.socketPath(), bytes);
    // Let the server read everything before the one real message goes out.
    QTest::qWait(300);
    EXPECT_EQ(spy.count(), 0);

    sendRaw(first.socketPath(), valid);
    ASSERT_TRUE(spy.wait(5000));
    QTest::qWait(300);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<quint32>(), 0x301u);
}

TEST_F(SingleInstanceGuardTest, ALockThatCannotBeMadeIsNoSignOfAnotherCopy) {
    // The runtime "directory" is a file: no lock can be made below it.
    QFile file(dir() + QStringLiteral("/not-a-directory"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    SingleInstanceGuard guard(file.fileName() + QStringLiteral("/runtime"));
    EXPECT_FALSE(guard.isFirstInstance());
    EXPECT_FALSE(guard.anotherCopyRuns()) << "the program would exit silently, thinking another copy runs";
    EXPECT_FALSE(guard.listen());

    SingleInstanceGuard first(dir());
    SingleInstanceGuard second(dir());
    EXPECT_TRUE(second.anotherCopyRuns());
}

TEST_F(SingleInstanceGuardTest, APeerThatSendsNothingIsDropped) {
    SingleInstanceGuard first(dir());
    first.setPeerTimeout(200);
    ASSERT_TRUE(first.listen());
    QLocalSocket idle;
    idle.connectToServer(first.socketPath());
    ASSERT_TRUE(idle.waitForConnected(2000));
    QElapsedTimer clock;
    clock.start();
    // Both ends live on this thread: let the event loop run until the server lets go.
    while (idle.state() != QLocalSocket::UnconnectedState && clock.elapsed() < 5000) QTest::qWait(20);
    EXPECT_EQ(idle.state(), QLocalSocket::UnconnectedState) << "the running copy keeps a silent peer for good";
    EXPECT_GE(clock.elapsed(), 100);
}

TEST_F(SingleInstanceGuardTest, SecondCopyWithNobodyListeningGivesUpInBoundedTime) {
    struct Case {
        const char* name;
        bool staleSocket;
    };
    for (const Case& c : {Case{"no socket", false}, Case{"stale socket file", true}}) {
        SCOPED_TRACE(c.name);
        const QString caseDir = dir() + QLatin1Char('/') + QString::fromLatin1(c.name).replace(' ', '-');
        SingleInstanceGuard holder(caseDir); // holds the lock but never listens
        ASSERT_TRUE(holder.isFirstInstance());
        if (c.staleSocket) leaveStaleSocket(holder.socketPath());

        SingleInstanceGuard second(caseDir);
        ASSERT_FALSE(second.isFirstInstance());
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_FALSE(second.postWakeUp(kWakeUpWParam, 0, 400));
        EXPECT_GE(elapsed.elapsed(), 350);
        EXPECT_LT(elapsed.elapsed(), 3000);
    }
}

TEST_F(SingleInstanceGuardTest, LockIsFreeAgainOnceItsHolderIsGone) {
    auto holder = std::make_unique<SingleInstanceGuard>(dir());
    ASSERT_TRUE(holder->isFirstInstance());
    ASSERT_TRUE(holder->listen());
    EXPECT_FALSE(SingleInstanceGuard(dir()).isFirstInstance());
    holder.reset();

    SingleInstanceGuard next(dir());
    EXPECT_TRUE(next.isFirstInstance());
    ASSERT_TRUE(next.listen());
    QSignalSpy spy(&next, &SingleInstanceGuard::wakeUpReceived);
    ASSERT_TRUE(SingleInstanceGuard(dir()).postWakeUp());
    EXPECT_TRUE(spy.wait(5000));
}

TEST_F(SingleInstanceGuardTest, FirstCopyListensOverAStaleSocketLeftBehind) {
    SingleInstanceGuard first(dir());
    ASSERT_TRUE(first.isFirstInstance());
    leaveStaleSocket(first.socketPath());
    ASSERT_TRUE(first.listen()) << first.listenError().toStdString();

    QSignalSpy spy(&first, &SingleInstanceGuard::wakeUpReceived);
    ASSERT_TRUE(SingleInstanceGuard(dir()).postWakeUp());
    EXPECT_TRUE(spy.wait(5000));
}

TEST_F(SingleInstanceGuardTest, PeersThatHoldConnectionsOpenCannotStarveTheRealCopy) {
    SingleInstanceGuard first(dir());
    ASSERT_TRUE(first.listen());
    QSignalSpy spy(&first, &SingleInstanceGuard::wakeUpReceived);

    // Far more silent peers than the server keeps; each holds its connection open.
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < 200; ++i) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(first.socketPath());
        ASSERT_TRUE(socket->waitForConnected(2000)) << i;
        idle.push_back(std::move(socket));
        // The server accepts from its event loop, and the kernel's queue is short.
        QCoreApplication::processEvents();
    }
    QTest::qWait(200);
    EXPECT_LE(first.connectedPeers(), SingleInstanceGuard::kMaxPeers);

    // Still reachable while the silent peers hang on.
    SingleInstanceGuard second(dir());
    ASSERT_TRUE(second.postWakeUp());
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_TRUE(QFile::exists(first.socketPath()));
}

TEST_F(SingleInstanceGuardTest, OneMessagePerConnectionAndBurstsAreMerged) {
    SingleInstanceGuard first(dir());
    ASSERT_TRUE(first.listen());
    QSignalSpy spy(&first, &SingleInstanceGuard::wakeUpReceived);

    // Two messages on one connection count once.
    sendRaw(first.socketPath(), "KestruneWinMessage 0x301 0\nKestruneWinMessage 0x302 0\n");
    ASSERT_TRUE(spy.wait(5000));
    QTest::qWait(2 * SingleInstanceGuard::kWakeUpMergeMs);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<quint32>(), 0x301u);

    // A burst of connections: the first goes out at once, the rest as one more.
    spy.clear();
    QTest::qWait(2 * SingleInstanceGuard::kWakeUpMergeMs);
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 100; ++i) {
        sendRaw(first.socketPath(), "KestruneWinMessage 0x301 7\n");
        QCoreApplication::processEvents();
    }
    QTest::qWait(2 * SingleInstanceGuard::kWakeUpMergeMs);
    const qint64 spanMs = burst.elapsed();
    EXPECT_GE(spy.count(), 1);
    EXPECT_LE(spy.count(), 2 + spanMs / SingleInstanceGuard::kWakeUpMergeMs);
    EXPECT_EQ(spy.last().at(1).value<quint32>(), 7u);
}

TEST_F(SingleInstanceGuardTest, ListensAgainWhenItsSocketFileIsGone) {
    SingleInstanceGuard first(dir());
    ASSERT_TRUE(first.listen());
    QSignalSpy spy(&first, &SingleInstanceGuard::wakeUpReceived);

    ASSERT_TRUE(QFile::remove(first.socketPath()));
    for (int i = 0; i < 100 && !QFile::exists(first.socketPath()); ++i) QTest::qWait(20);
    ASSERT_TRUE(QFile::exists(first.socketPath()));

    SingleInstanceGuard second(dir());
    ASSERT_TRUE(second.postWakeUp());
    EXPECT_TRUE(spy.wait(5000));
}

TEST_F(SingleInstanceGuardTest, RuntimeFolderIsTheUsersOwnOrNone) {
    // The toolkit's answer wins when it has one.
    EXPECT_EQ(SingleInstanceGuard::privateRuntimeDirectory(QStringLiteral("/run/user/1000"), dir()),
              QStringLiteral("/run/user/1000"));
    // Without one, a private folder is made under the base.
    const QString own = SingleInstanceGuard::privateRuntimeDirectory(QString(), dir());
    ASSERT_FALSE(own.isEmpty());
    EXPECT_TRUE(own.startsWith(dir() + QStringLiteral("/kestrune-")));
    EXPECT_EQ(QFileInfo(own).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                               QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_EQ(SingleInstanceGuard::privateRuntimeDirectory(QString(), dir()), own);  // and found again

    // A folder others may enter, or a link planted in its place, is not private.
    ASSERT_TRUE(QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::WriteOther | QFile::ExeOther));
    EXPECT_TRUE(SingleInstanceGuard::privateRuntimeDirectory(QString(), dir()).isEmpty());
    ASSERT_TRUE(QDir(own).removeRecursively());
    ASSERT_TRUE(QFile::link(dir(), own));
    EXPECT_TRUE(SingleInstanceGuard::privateRuntimeDirectory(QString(), dir()).isEmpty());
    EXPECT_TRUE(SingleInstanceGuard::privateRuntimeDirectory(QString(), QString()).isEmpty());
}
