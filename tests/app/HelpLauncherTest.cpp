#include "app/HelpLauncher.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

using namespace kestrune;

namespace {

const QString kViewerName = QStringLiteral("kestrune-test-viewer");

// A stand-in viewer: each start leaves a file in `records` with its tag, its
// parent's pid and its arguments, one a line.
bool writeViewer(const QString& path, const QString& tag, const QString& records) {
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)) return false;
    script.write(QStringLiteral("#!/bin/sh\n"
                                "out='%1'/start.$$\n"
                                "{ echo '%2'; echo \"$PPID\"; printf '%s\\n' \"$@\"; } > \"$out.tmp\"\n"
                                "mv \"$out.tmp\" \"$out\"\n")
                     .arg(records, tag)
                     .toUtf8());
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList recordsIn(const QString& folder) {
    QStringList all;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("start.*")}, QDir::Files, QDir::Name)) {
        if (name.endsWith(QStringLiteral(".tmp"))) continue;
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly)) all << QString::fromUtf8(file.readAll());
    }
    return all;
}

// Waits, within a bound, until `count` viewers have left their records.
QStringList waitForRecords(const QString& folder, qsizetype count) {
    QDeadlineTimer deadline(10000);
    QStringList records = recordsIn(folder);
    while (records.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
        records = recordsIn(folder);
    }
    return records;
}

// Sets PATH for one test and puts the old one back.
class ScopedPath {
public:
    explicit ScopedPath(const QStringList& front) : old_(qgetenv("PATH")) {
        qputenv("PATH", (front.join(u':') + u':').toLocal8Bit() + old_);
    }
    ~ScopedPath() { qputenv("PATH", old_); }

private:
    QByteArray old_;
};

// Records every modal window that comes up while it lives, and closes it, so
// that a message box would show here instead of stopping the test.
class ModalWatch {
public:
    ModalWatch() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                seen_ << modal->windowTitle();
                modal->close();
            }
        });
        timer_.start();
    }
    const QStringList& seen() const { return seen_; }

private:
    QTimer timer_;
    QStringList seen_;
};

class HelpLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        records = tmp.filePath(QStringLiteral("records"));
        ASSERT_TRUE(QDir().mkpath(records));
    }
    void TearDown() override { HelpLauncher::setViewerForTesting(QStringLiteral("xchm")); }

    QTemporaryDir tmp;
    QString records;
};

TEST_F(HelpLauncherTest, LooksTheViewerUpOnceAndStartsItDetachedWithTheFile) {
    const QString first = tmp.filePath(QStringLiteral("first"));
    const QString second = tmp.filePath(QStringLiteral("second"));
    ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(second));
    ASSERT_TRUE(writeViewer(first + u'/' + kViewerName, QStringLiteral("first"), records));
    ASSERT_TRUE(writeViewer(second + u'/' + kViewerName, QStringLiteral("second"), records));

    HelpLauncher::setViewerForTesting(kViewerName);
    // Blanks and a non-ASCII letter: the path reaches the viewer as one argument.
    const QString book = tmp.filePath(QStringLiteral("Help books/ORV Kestr\u00fcne.chm"));
    {
        ScopedPath path({first});
        EXPECT_TRUE(HelpLauncher::showHelp(QFile::encodeName(book)));
    }
    QStringList seen = waitForRecords(records, 1);
    ASSERT_EQ(seen.size(), 1);
    QStringList lines = seen[0].split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << seen[0].toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("first"));
    // Detached: the viewer is not this process's child.
    EXPECT_NE(lines[1], QString::number(::getpid()));
    EXPECT_EQ(lines[2], book);

    // A viewer found earlier on PATH now is not looked for: the first lookup stands.
    {
        ScopedPath path({second, first});
        EXPECT_TRUE(HelpLauncher::showHelp(QFile::encodeName(book)));
    }
    seen = waitForRecords(records, 2);
    ASSERT_EQ(seen.size(), 2);
    for (const QString& record : seen)
        EXPECT_TRUE(record.startsWith(QStringLiteral("first\n"))) << record.toStdString();
}

TEST_F(HelpLauncherTest, MissingViewerSaysNothingAndIsNotLookedForAgain) {
    const QString viewer = tmp.filePath(kViewerName);
    HelpLauncher::setViewerForTesting(viewer);
    ModalWatch watch;
    EXPECT_TRUE(HelpLauncher::showHelp("ORVKestrune.chm"));

    // The viewer turns up later in the same run: the failed lookup stands.
    ASSERT_TRUE(writeViewer(viewer, QStringLiteral("late"), records));
    EXPECT_TRUE(HelpLauncher::showHelp("ORVKestrune.chm"));

    // A new run (a fresh lookup) finds it, so the script itself works; once its
    // record is there, the earlier request would have left one before it.
    HelpLauncher::setViewerForTesting(viewer);
    EXPECT_TRUE(HelpLauncher::showHelp("ORVKestrune.chm"));
    QStringList seen = waitForRecords(records, 1);
    QThread::msleep(300);
    seen = recordsIn(records);
    EXPECT_EQ(seen.size(), 1) << seen.join(u'|').toStdString();
    EXPECT_TRUE(watch.seen().isEmpty()) << watch.seen().join(u'|').toStdString();
}

} // namespace
