#include "app/DataPaths.h"
#include "app/HelpLauncher.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QUrl>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <signal.h>
#include <unistd.h>

using namespace kestrune;

namespace {

const QString kViewerName = QStringLiteral("kestrune-test-viewer");

// A stand-in viewer: each start leaves a file in `records` with its tag, its
// parent's pid and its arguments, one a line.
bool writeViewer(const QString& path, const QString& tag, const QString& records, const QString& then = QString()) {
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)) return false;
    script.write(QStringLiteral("#!/bin/sh\n"
                                "out='%1'/start.$$\n"
                                "{ echo '%2'; echo \"$PPID\"; printf '%s\\n' \"$@\"; } > \"$out.tmp\"\n"
                                "mv \"$out.tmp\" \"$out\"\n"
                                "%3\n")
                     .arg(records, tag, then)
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

// The viewers that have started, by the pids in their records' names.
QList<qint64> viewerPids(const QString& folder) {
    QList<qint64> pids;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("start.*")}, QDir::Files)) {
        if (!name.endsWith(QStringLiteral(".tmp"))) pids << name.mid(6).toLongLong();
    }
    return pids;
}

// Waits, within a bound, until every viewer that started has ended (a process that
// has ended but is not yet reaped has no command line left).
void waitForViewersToEnd(const QString& folder) {
    QDeadlineTimer deadline(10000);
    for (const qint64 pid : viewerPids(folder)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        while (!deadline.hasExpired() && cmdline.open(QIODevice::ReadOnly) && !cmdline.readAll().isEmpty()) {
            cmdline.close();
            QThread::msleep(20);
        }
    }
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
                if (auto* box = qobject_cast<QMessageBox*>(modal)) texts_ << box->text();
                modal->close();
            }
        });
        timer_.start();
    }
    const QStringList& seen() const { return seen_; }
    const QStringList& texts() const { return texts_; }

private:
    QTimer timer_;
    QStringList seen_;
    QStringList texts_;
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
    waitForViewersToEnd(records);
    {
        ScopedPath path({second, first});
        EXPECT_TRUE(HelpLauncher::showHelp(QFile::encodeName(book)));
    }
    seen = waitForRecords(records, 2);
    ASSERT_EQ(seen.size(), 2);
    for (const QString& record : seen)
        EXPECT_TRUE(record.startsWith(QStringLiteral("first\n"))) << record.toStdString();
}

TEST_F(HelpLauncherTest, WhileTheViewerShowsTheBookHelpStartsNoSecondCopy) {
    const QString viewer = tmp.filePath(kViewerName);
    // This viewer stays open, as a real one does until the user closes it.
    ASSERT_TRUE(writeViewer(viewer, QStringLiteral("open"), records, QStringLiteral("sleep 30")));
    HelpLauncher::setViewerForTesting(viewer);
    const QByteArray book = QFile::encodeName(tmp.filePath(QStringLiteral("ORVKestrune.chm")));

    EXPECT_TRUE(HelpLauncher::showHelp(book, QString()));
    ASSERT_EQ(waitForRecords(records, 1).size(), 1);
    EXPECT_TRUE(HelpLauncher::showHelp(book, QString()));
    EXPECT_TRUE(HelpLauncher::showHelp(book, QString()));
    QThread::msleep(300);
    EXPECT_EQ(recordsIn(records).size(), 1) << "a second viewer was started";

    // Once the user has closed it, Help opens the book again.
    const QList<qint64> viewers = viewerPids(records);
    ASSERT_EQ(viewers.size(), 1);
    ASSERT_EQ(::kill(static_cast<pid_t>(viewers[0]), SIGTERM), 0);
    waitForViewersToEnd(records);
    EXPECT_TRUE(HelpLauncher::showHelp(book, QString()));
    const QStringList seen = waitForRecords(records, 2);
    EXPECT_EQ(seen.size(), 2);
    for (const qint64 pid : viewerPids(records)) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

TEST_F(HelpLauncherTest, WithoutAViewerHelpSaysWhatToInstallAndOpensThePagesInTheBrowser) {
    const QString pages = tmp.filePath(QStringLiteral("help/welcome.html"));
    struct Case {
        const char* label;
        QString pages;      // empty: the pages are not installed
        bool browserOpens;
        const char* saysAlso;
    };
    const Case cases[] = {
        {"pages shown in the browser", pages, true, "web browser instead"},
        {"no browser", pages, false, "no web browser could show its pages"},
        {"no pages", QString(), true, "pages were not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HelpLauncher::setViewerForTesting(tmp.filePath(QStringLiteral("no-such-viewer")));
        QList<QUrl> opened;
        HelpLauncher::setBrowserForTesting([&](const QUrl& url) {
            opened << url;
            return c.browserOpens;
        });
        ModalWatch watch;
        EXPECT_TRUE(HelpLauncher::showHelp("ORVKestrune.chm", c.pages));
        ASSERT_EQ(watch.texts().size(), 1) << "no message box, or more than one";
        const QString text = watch.texts().constFirst();
        EXPECT_TRUE(text.contains(QStringLiteral("package xchm"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.saysAlso))) << text.toStdString();
        if (c.pages.isEmpty()) {
            EXPECT_TRUE(opened.isEmpty());
        } else {
            ASSERT_EQ(opened.size(), 1);
            EXPECT_EQ(opened[0], QUrl::fromLocalFile(c.pages));
        }
    }
    HelpLauncher::setBrowserForTesting({});
}

TEST_F(HelpLauncherTest, AViewerInstalledWhileTheProgramRunsIsFoundByTheNextRequest) {
    const QString viewer = tmp.filePath(kViewerName);
    HelpLauncher::setViewerForTesting(viewer);
    HelpLauncher::setBrowserForTesting([](const QUrl&) { return true; });
    {
        ModalWatch watch;
        EXPECT_TRUE(HelpLauncher::showHelp("ORVKestrune.chm", QString()));
        EXPECT_EQ(watch.texts().size(), 1);
    }
    ASSERT_TRUE(writeViewer(viewer, QStringLiteral("late"), records));
    ModalWatch watch;
    EXPECT_TRUE(HelpLauncher::showHelp("ORVKestrune.chm", QString()));
    EXPECT_EQ(waitForRecords(records, 1).size(), 1);
    EXPECT_TRUE(watch.texts().isEmpty()) << watch.texts().join(u'|').toStdString();
    HelpLauncher::setBrowserForTesting({});
}

// Where the program finds its help book and pages: beside the executable (the build
// tree), else in the installed data folder beside bin/.
TEST(HelpBookLookup, BesideTheProgramFirstThenTheInstalledDataFolder) {
    struct Case {
        const char* label;
        bool beside, installed, pages;
        const char* book;       // relative to the tree
        const char* pagesPath;  // relative to the tree, "" for none
    };
    const Case cases[] = {
        {"build tree", true, false, true, "bin/ORVKestrune.chm", "share/kestrune/help/welcome.html"},
        {"installed", false, true, true, "share/kestrune/ORVKestrune.chm", "share/kestrune/help/welcome.html"},
        {"both: beside wins", true, true, false, "bin/ORVKestrune.chm", ""},
        {"neither: the installed place", false, false, false, "share/kestrune/ORVKestrune.chm", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir tree;
        ASSERT_TRUE(tree.isValid());
        const QDir root(tree.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("bin")) && root.mkpath(QStringLiteral("share/kestrune/help")));
        const auto touch = [&](const QString& name) {
            QFile file(root.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        };
        if (c.beside) touch(QStringLiteral("bin/ORVKestrune.chm"));
        if (c.installed) touch(QStringLiteral("share/kestrune/ORVKestrune.chm"));
        if (c.pages) touch(QStringLiteral("share/kestrune/help/welcome.html"));
        const QString bin = root.filePath(QStringLiteral("bin"));
        EXPECT_EQ(helpBookPath(bin), root.filePath(QLatin1String(c.book)));
        EXPECT_EQ(helpPagesPath(bin), *c.pagesPath ? root.filePath(QLatin1String(c.pagesPath)) : QString());
    }
}

} // namespace
